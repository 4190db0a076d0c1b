/*
 * Resets process-wide state in place, with scene and random sequences handled independently.
 */
#include "support/FreshPlugin.h"

#include <verdixhost/Breeding.h>
#include <verdixhost/Scene.h>

#include "maya/ShadingPalette.h"
#include "random/CRandom.h"
#include "random/RandomGenerator.h"

void freshPlugin() {
    verdixhost::scene().clear();
    shaderPalette.clear();
    createShadingPalette(shaderPalette);
}

void freshRandom() {
    verdixhost::resetHostRandom();
    // An unseeded C rand behaves as if seeded with 1.
    cSrand(1);
    uniformRandom(1, true);
}
