#pragma once
// Every file a run will write, known from its options before anything
// grows, so that two outputs that lead to one file, or an output whose
// folder does not exist, are refused before the plug-in is even loaded.
#include <string>
#include <vector>

#include "Options.h"

namespace verdixcli {

struct PlannedFile {
    std::string path;
    std::string role;  // what writes it, for messages: "--out", "the .bin of tree.gltf"
};

// The base name of a family's files: the first --out without its extension,
// or "family".
std::string familyBase(const Options& o);

// The siblings a family's run grows: k = first, first + step, ... up to
// last (all of them, --only K, or the shard of --shard I/N).
struct SiblingsOfRun {
    unsigned first = 1, last = 0, step = 1;
};
SiblingsOfRun siblingsOfRun(const Options& o);

// The index a family's run writes: OUT.json for the whole family, its part
// OUT-07.json for --only 7, OUT-shard-3-of-8.json for --shard 3/8 (in the
// folder of --part-of-jobs when one of --jobs' processes).
std::string familyIndexPath(const Options& o);

// The files o writes: the exports with the .bin or .mtl beside them, the
// preview, the journal, a kept L-system, a family's members, their indexes
// and sheets. A script's own export lines are not among them.
std::vector<PlannedFile> plannedFiles(const Options& o);

// Adds an export of path to files, with the .bin or .mtl it writes beside it
// and, with textures, the PNG textures an .obj has beside it.
void addExport(const std::string& path, const std::string& role, bool textures, std::vector<PlannedFile>& files);
// Adds that export and, with o's --lod-files, each of its levels' files
// after the first (a glTF file's billboards of --impostor after them).
void addExportAndLevels(const Options& o, const std::string& path, const std::string& role, bool textures,
                        std::vector<PlannedFile>& files);

// Whether the files can all be made: no two lead to the same file (a
// device or FIFO written in place may be named twice), every folder exists
// and no link goes round. False with a message in error naming the file
// (and the other file, or the folder, once).
bool checkPlannedFiles(const std::vector<PlannedFile>& files, std::string& error);

}  // namespace verdixcli
