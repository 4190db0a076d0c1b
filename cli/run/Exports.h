#pragma once
// Writing what a run grew: the export files (from one model of the scene,
// each made or refused on its own), and the run's closing outputs with the
// preview drawn beside the files where it can be.
#include <functional>
#include <string>
#include <vector>

#include "Host.h"
#include "Options.h"
#include "export/Export.h"
#include "run/Plugin.h"

namespace verdixcli {

// The settings of files of what grew, as options shape them.
ExportSettings exportSettings(const Options& o, const Grown& grown);

// Writes the scene to files, from shared when given (else from a model of
// its own, built once for all of them), each said on standard error; a
// long run's progress through plugin. False when any could not be written
// (the others are still made); those that were go into written when given.
bool exportScene(const std::vector<std::string>& files, const Options& o, const Grown& grown, Plugin& plugin,
                 ExportModel* shared = nullptr, std::vector<std::string>* written = nullptr);

// The end of a run that grew something: the --out files (plant.glb when
// none is named and the run wrote no files of its own) and the preview,
// drawn by picture instead when given (a growth animation's). Returns code
// worsened by what could not be written.
ExitCode writeOutputs(const Options& o, const Grown& grown, Plugin& plugin, bool wroteOwnFiles, ExitCode code,
                      const std::function<ExitCode()>& picture = {});

}  // namespace verdixcli
