// util stands on nothing.
#include "random/RandomGenerator.h"
