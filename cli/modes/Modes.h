#pragma once
// The host's run modes, each a function from the options (and the loaded
// plug-in) to what it made: one command, a script, a family, a plant grown
// again from its file, a growth animation, the merge of a family's indexes.
// A mode starts from an empty scene record of its own and hands back what
// grew; the driver (Driver.cpp) chooses the mode and writes what is left to
// write. Where to add a mode: docs/ARCHITECTURE.md.
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "Host.h"
#include "Options.h"
#include "breeding/Breeding.h"
#include "breeding/Regrow.h"
#include "run/Plugin.h"

namespace verdixcli {

// A growth animation's frame as it was grown: its command (its L-system
// file last) and the seed it ran after, when the module did not seed it
// on loading.
struct GrowthFrame {
    std::vector<Word> words;
    bool seeded = false;
    uint64_t seed = 0;
};

// What a mode that ends in the run's own outputs grew.
struct Outcome {
    ExitCode code = kExitSuccess;
    Grown grown;
    std::string lsystem;            // the last command's L-system after mutation (--save-lsystem)
    bool unreadableSource = false;  // a command's L-system file could not be read: write nothing
    bool wroteOwnFiles = false;     // a script's export lines: no default plant.glb
    bool refused = false;           // a script stopped past its bounds: write nothing
    // A growth animation's frames, for its picture, and the scratch folder
    // their files are in (drawGrowth removes it).
    std::vector<GrowthFrame> frames;
    std::string scratch;
};

// The Verdix command of the command line.
Outcome runCommand(const Options& o, Plugin& plugin);

// The commands of a script, one a line as they come (a script from a file
// is checked whole before, by the driver).
Outcome runScript(std::istream& in, const Options& o, Plugin& plugin);

// What a plant file's provenance grows, planned and checked before.
Outcome runRegrow(const RegrowPlan& plan, const Options& o, Plugin& plugin);

// The command's plant grown in o.growFrames frames from recursion 0 to its
// own, each in a fresh module; drawGrowth makes its picture (--preview: a
// .gif of every frame, or a .png of the last), growing the frames again,
// and removes their scratch folder.
Outcome runGrowth(const Options& o, Plugin& plugin);
ExitCode drawGrowth(const Options& o, Plugin& plugin, const Outcome& growth);
// A growth's picture grows its frames again from their files: the scratch
// folder they are in stays for drawGrowth when there is a picture to draw,
// and goes now when there is none.
void keepFramesForPicture(const Options& o, const std::string& scratch, Outcome& outcome);

// A family of o.family siblings (or sibling o.only), their files, index
// and sheets; in o.jobs processes; or only predicted (--estimate), writing
// nothing.
ExitCode runFamily(const Options& o, Plugin& plugin);
ExitCode runFamilyInProcesses(const Options& o);
ExitCode estimateFamily(const Options& o, Plugin& plugin);

// --merge-index OUT IN...: o.mergeIndex[0] the merged index, the rest its
// parts, each an index, a folder of them (its .json files but OUT) or a
// file that lists them, one a line; with --sheet, the merged family's
// sheets, each sibling's files beside its part; with --estimate, the
// merge is said and nothing written.
ExitCode mergeIndexFiles(const Options& o);

// The lineage of the L-system file the command line grows (none when it
// grows a species or a file without one), and of the plant it grows.
Lineage sourceLineage(const Options& o, Plugin& plugin);
Lineage lineageOfRun(const Options& o, Plugin& plugin);

}  // namespace verdixcli
