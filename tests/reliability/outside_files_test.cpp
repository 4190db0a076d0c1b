// The host's readers of what comes from outside: a plant file's provenance,
// a family's index, a lineage header, and the JSON beneath them. Each case
// is bytes someone could send, and what the reader must make of them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Options.h"
#include "RecordedOptions.h"
#include "breeding/Breeding.h"
#include "breeding/FamilyIndex.h"
#include "breeding/Provenance.h"
#include "breeding/Regrow.h"
#include "input/JsonInput.h"

namespace {

using namespace verdixcli;

// A .gltf whose provenance is record (JSON text).
std::string gltf(const std::string& record) {
    // The record goes in as raw text, unescaped and unparsed, so a case can hand over one of the
    // wrong shape, such as [], and the reader meets it where a real record would stand.
    return R"({"asset":{"version":"2.0","extras":{"verdix":)" + record + "}}}";
}

// Wraps the text as a binary glTF: a 12-byte header (magic, version 2, total length), then one
// chunk with its 8-byte header of length and type. That is where the 20 comes from: 5 bytes of
// JSON pad to 8, and the total length says 28.
std::string glb(const std::string& json) {
    // Chunk lengths must be multiples of four. Spaces are whitespace to JSON, so the padding
    // leaves the text's meaning alone.
    std::string padded = json;
    while (padded.size() % 4) padded += ' ';
    // Copies the integer's bytes in the host's own order. The format wants them little-endian, so
    // the container comes out right on a little-endian host.
    auto word = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    return "glTF" + word(2) + word(static_cast<uint32_t>(20 + padded.size())) +
           word(static_cast<uint32_t>(padded.size())) + "JSON" + padded;
}

// A new stream for each call, so a read starts at the first byte whatever the last one consumed.
// Zero bytes inside the string reach the reader too.
bool readRecord(const std::string& bytes, RecordedRun& run, std::string& error) {
    std::istringstream in(bytes);
    return readProvenance(in, run, error);
}

TEST(OutsideFiles, ProvenanceIsReadByTypeAgainstWhatVerdixRecords) {
    // One command carrying the largest 64-bit seed and both kinds of source text (base64 and a
    // plain string), then a bare newScene. The table below needs it to read cleanly, bare and as a
    // .glb; its values are checked after the loop.
    const std::string good = R"({"version":"2","options":["--lod","2"],"commands":[)"
                             R"({"line":"Verdix -t 1","arguments":["-t","1"],"seed":"18446744073709551615",)"
                             R"("lsystem as read":{"base64":"M+kK"},"lsystem as grown":""},{"line":"newScene"}]})";
    // line holds __LINE__, so a failure names its row of the table. error is a piece of the
    // expected message, not the whole of it.
    struct Case {
        int line;
        std::string bytes;
        const char* error;  // "" when it reads
    };
    // The brackets never close, so the depth has to be noticed on the way in: a reader that went
    // on to the end would report broken JSON, or run out of stack, instead of naming the limit of
    // 64.
    const std::string deep(100000, '[');
    // The 64 zero bytes after the .glb lie past its declared length and must not spoil the read.
    // The "glTF\2\0\0\0" literal becomes a std::string up to its first zero, so five bytes arrive,
    // short of the 12-byte header; the row of 1000 zeros gives its length to keep them.
    const Case cases[] = {
        {__LINE__, gltf(good), ""},
        {__LINE__, glb(gltf(good)) + std::string(64, '\0'), ""},
        // Seeds as numbers, as files of version 1.0 have them.
        {__LINE__, gltf(R"({"version":"1.0","options":[],"commands":[{"arguments":[],"seed":5}]})"), ""},
        {__LINE__, gltf(R"({"version":"1.0","options":[],"commands":[{"line":"loadPlugin /tmp/x.so"}]})"),
         "names a module"},
        {__LINE__, gltf(R"({"version":"1.0","options":[],"commands":[{"line":"unloadPlugin x"}]})"), "names a module"},
        {__LINE__, gltf(R"({"version":"1.0","options":[],"commands":[{"line":"export ../../x.glb"}]})"),
         "writes a file"},
        {__LINE__, gltf(R"({"version":"1.0","options":[],"commands":[{"line":"polyCube"}]})"),
         "is not a command verdix records"},
        {__LINE__, gltf(R"({"version":"1.0","options":[],"commands":[{"arguments":[],"plugin":"x"}]})"),
         "\"plugin\" is not a field verdix records"},
        {__LINE__, gltf(R"({"version":"1.0","options":[],"commands":[],"extra":1})"), "\"extra\" is not a field"},
        {__LINE__, gltf(R"({"version":"5","options":[],"commands":[]})"), "is not one this verdix reads"},
        {__LINE__, gltf(R"({"version":"1.0","options":[],"commands":{}})"), "commands is an object, not a list"},
        {__LINE__, gltf(R"({"version":"1.0","options":[1],"commands":[]})"), "options[0] is a number, not text"},
        {__LINE__, gltf(R"({"version":"1.0","options":[],"commands":[{"arguments":"-t 1"}]})"),
         "arguments is a string, not a list"},
        {__LINE__, gltf(R"({"version":"1.0","options":[],"commands":[{"arguments":[],"seed":"-1"}]})"),
         "seed is a string, not a seed"},
        {__LINE__, gltf(R"({"version":"1.0","options":[],"commands":[{"arguments":[],"seed":1.5}]})"),
         "seed is a number, not a seed"},
        {__LINE__, gltf(R"({"version":"1.0","options":[],"commands":[null]})"), "is null, not an object"},
        {__LINE__, gltf("[]"), "the provenance is a list, not an object"},
        {__LINE__, gltf(R"({"version":"1.0","commands":[]})"), "has no options"},
        {__LINE__, "[]", "says nothing of how it was grown"},
        {__LINE__, "null", "says nothing of how it was grown"},
        {__LINE__, deep, "nested deeper than 64 levels"},
        {__LINE__, std::string(1000, '\0'), "is not JSON"},
        {__LINE__, "glTF\2\0\0\0", "ends inside its header"},
        {__LINE__,
         gltf(R"({"version":"1.0","options":[],"commands":[{"arguments":[],"lsystem as read":{"base64":"*"}}]})"),
         "lsystem as read\" is not base64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // New for each row, so that neither a message nor a command left by the row before can
        // satisfy this one.
        RecordedRun run;
        std::string error;
        const bool read = readRecord(c.bytes, run, error);
        EXPECT_EQ(read, *c.error == '\0') << error;
        // Searching for "" would match any message, so rows that should read are judged by the
        // result above alone.
        if (*c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    RecordedRun run;
    std::string error;
    ASSERT_TRUE(readRecord(gltf(good), run, error)) << error;
    // An ASSERT, since the lines below index both commands.
    ASSERT_EQ(run.commands.size(), 2u);
    // 2^64 - 1, which a double would round to 2^64: the seed has to be read from its digits.
    EXPECT_EQ(run.commands[0].seed, 18446744073709551615u);
    // The byte e9 followed by a newline is not UTF-8, so this text could not have been recorded as
    // a plain JSON string; it comes back byte for byte.
    EXPECT_EQ(run.commands[0].asRead, "3\xe9\n");
    EXPECT_EQ(run.commands[1].kind, RecordedCommand::Kind::kNewScene);
}

// Recorded arguments are checked one flag at a time against the kind of value it takes, and the
// mutations against the limit passed to planRegrow.
TEST(OutsideFiles, ARegrowPlanTakesOnlyVerdixFlagsOfTheirKindsAndBoundedMutations) {
    struct Case {
        int line;
        std::vector<std::string> arguments;
        const char* error;  // "" when it plans
    };
    // 1000 mutations meet the limit exactly and pass, 1001 do not. 2147483647 is the largest
    // 32-bit int, where a sum kept in 32 bits would overflow and could slip under the limit.
    // Frames count from 1, so 0/3 is refused.
    const Case cases[] = {
        {__LINE__, {"-t", "1", "-m", "3", "-g", "2", "40.5", "40", "-f", "a.lsys"}, ""},
        {__LINE__, {"-m", "1000"}, ""},
        {__LINE__, {"-m", "1001"}, "more mutations than --max-mutations allows (1000 in all"},
        {__LINE__, {"-m", "2147483647"}, "more mutations"},
        {__LINE__, {"-m", "1e12"}, "is not a whole number of 32 bits, as -m takes"},
        {__LINE__, {"-t", "one"}, "\"one\" is not a number, as -t takes"},
        {__LINE__, {"-t", "1.5"}, "is not a whole number of 32 bits"},
        {__LINE__, {"-a", "nan"}, "is not a number"},
        {__LINE__, {"-f", "7"}, "is not a file name"},
        {__LINE__, {"-p", "1", "2"}, "-p has no value"},
        {__LINE__, {"--plugin", "x.so"}, "\"--plugin\" is not a Verdix flag"},
        {__LINE__, {"-t", "1", "--frame", "0/3"}, "is not a frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        RecordedRun run;
        // One command with its other fields at their defaults, so the arguments alone decide the
        // outcome.
        run.commands.resize(1);
        run.commands[0].arguments = c.arguments;
        RegrowPlan plan;
        std::string error;
        EXPECT_EQ(planRegrow(run, 1000, plan, error), *c.error == '\0') << error;
        if (*c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    // A growth animation's frames in order, its files the -f values.
    RecordedRun growth;
    for (const char* frame : {"1/2", "2/2"}) {
        growth.commands.emplace_back();
        growth.commands.back().arguments = {"-f", "a.lsys", "--frame", frame};
    }
    RegrowPlan plan;
    std::string error;
    ASSERT_TRUE(planRegrow(growth, 1000, plan, error)) << error;
    EXPECT_EQ(plan.frames, 2u);
    EXPECT_EQ(plan.steps[1].frame, 2u);
    // The --frame pair is taken out of the arguments and kept as the step's frame number.
    EXPECT_EQ(plan.steps[1].arguments, (std::vector<std::string>{"-f", "a.lsys"}));
    // files holds positions in the step's arguments, not names: -f is at 0, so its value is at 1.
    EXPECT_EQ(plan.steps[1].files, (std::vector<std::size_t>{1}));
    // Now 2/2 comes before 1/2. Both frames are still there, so it is their order that is refused.
    std::swap(growth.commands[0], growth.commands[1]);
    EXPECT_FALSE(planRegrow(growth, 1000, plan, error));
    EXPECT_NE(error.find("out of order"), std::string::npos) << error;
}

TEST(OutsideFiles, RecordedOptionsComeFromTheirTableWithinThisRunsLimits) {
    Options o;
    o.lods = 3;  // not recorded: back to one level
    std::string error;
    ASSERT_TRUE(
        takeRecordedOptions({"--height", "5", "--shared-caps", "--max-points", "1000"}, Provenance::kVersion, o, error))
        << error;
    EXPECT_EQ(o.lods, 1u);
    EXPECT_EQ(o.height, 5.0f);
    EXPECT_TRUE(o.sharedCaps);
    // A record may lower the limit on points; the cases at the end of this test show that it may
    // not raise it.
    EXPECT_EQ(o.maxScenePoints, 1000u);
    // recordOptions writes in an order of its own, not the order given: --shared-caps went in
    // after --height and comes out before it.
    EXPECT_EQ(recordOptions(o), (std::vector<std::string>{"--shared-caps", "--height", "5", "--max-points", "1000"}));
    // A file's version says what the options it does not record were:
    // before version 4, materials had no textures and levels of detail kept
    // every tube; a file grown again from it records that.
    struct Version {
        int line;
        const char* version;
        std::vector<std::string> recorded;
        bool textures;
        std::vector<std::string> again;  // what the file grown again records
    };
    // With version 3 and --lod 2, the file grown again records --no-textures and --lod-every-tube
    // as well, since both were implied by its version. Without --lod it gains --no-textures alone.
    // Version 4 implies neither, so its options come back as they went in.
    const Version versions[] = {
        {__LINE__, "4", {}, true, {}},
        {__LINE__, "4", {"--no-textures"}, false, {"--no-textures"}},
        {__LINE__, "3", {}, false, {"--no-textures"}},
        {__LINE__, "3", {"--lod", "2"}, false, {"--no-textures", "--lod", "2", "--lod-every-tube"}},
        {__LINE__, "2", {}, false, {"--no-textures"}},
        {__LINE__, "1.0", {"--lod", "2"}, false, {"--no-textures", "--lod", "2", "--lod-every-tube"}},
        {__LINE__, "4", {"--lod", "3"}, true, {"--lod", "3"}},
        {__LINE__, "4", {"--lod", "3", "--lod-every-tube"}, true, {"--lod", "3", "--lod-every-tube"}},
    };
    for (const Version& v : versions) {
        SCOPED_TRACE(v.line);
        Options fresh;
        ASSERT_TRUE(takeRecordedOptions(v.recorded, v.version, fresh, error)) << error;
        EXPECT_EQ(!fresh.noTextures, v.textures);
        EXPECT_EQ(recordOptions(fresh), v.again);
    }
    struct Case {
        int line;
        std::vector<std::string> recorded;
        const char* error;
    };
    // The last two rows are one above their limits: 200000000 points, and 1073741824 (2^30) for
    // the string. The file options are refused by name, whatever value follows.
    const Case cases[] = {
        {__LINE__, {"--plugin", "x.so"}, "\"--plugin\", which is not an option a plant file records"},
        {__LINE__, {"--out", "../../x.glb"}, "\"--out\", which is not"},
        {__LINE__, {"--journal", "x"}, "\"--journal\", which is not"},
        {__LINE__, {"--lod"}, "--lod has no value"},
        {__LINE__, {"--lod", "99"}, "--lod takes a number of levels from 2 to 8"},
        {__LINE__, {"--max-points", "200000001"}, "above this run's 200000000"},
        {__LINE__, {"--max-string", "1073741825"}, "above this run's 1073741824"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Options fresh;
        EXPECT_FALSE(takeRecordedOptions(c.recorded, Provenance::kVersion, fresh, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(OutsideFiles, AnIndexIsReadByTypeAndItsSiblingsBelongToItsFamily) {
    // The text stops inside the open siblings list, so each row adds its entries and closes with
    // "]}". The "siblings":3 within family is the declared count, which the entries' numbers are
    // held to.
    const std::string head = R"({"family":{"command":["-t","1"],"generation":1,"parent":"species 1","seed":"7",)"
                             R"("siblings":3},"siblings":[)";
    // This seed is above 2^63, so it would not fit a signed 64-bit integer, nor survive a double.
    const std::string one = R"({"files":["f-01.glb"],"mutation":"m","seed":"9716232063330790915","sibling":1})";
    const auto bounded = [](const std::string& bounds) {
        return R"({"bounds":)" + bounds + R"(,"files":["f-01.glb"],"mutation":"m","seed":"1","sibling":1})";
    };
    struct Case {
        int line;
        std::string bytes;
        const char* error;
    };
    // An index may be partial: the first row lists one sibling of three. Sibling 4 breaks the
    // family's own count, while 0 and -2 fall outside the fixed range. 1e39 is a fine double but
    // passes the float maximum of about 3.4e38. One axis with min above max, 2 against 1, is
    // enough to refuse the bounds.
    const Case cases[] = {
        {__LINE__, head + one + "]}", ""},
        {__LINE__, head + R"({"files":[],"mutation":"m","seed":12,"sibling":3}]})", ""},
        {__LINE__, head + R"({"files":[],"mutation":"m","seed":"1","sibling":4}]})", "not one of the family's 3"},
        {__LINE__, head + R"({"files":[],"mutation":"m","seed":"1","sibling":0}]})", "not from 1 to 100000"},
        {__LINE__, head + R"({"files":[],"mutation":"m","seed":"1","sibling":-2}]})", "not from 1 to 100000"},
        {__LINE__, head + one + "," + one + "]}", "sibling 1 is in it twice"},
        {__LINE__, head + R"({"files":{},"mutation":"m","seed":"1","sibling":1}]})", "files is an object, not a list"},
        {__LINE__, head + R"({"files":[],"mutation":"m","seed":"x","sibling":1}]})", "seed is a string, not a seed"},
        {__LINE__, head + R"({"files":[],"mutation":"m","seed":"1","sibling":1,"run":"rm"}]})",
         "\"run\" is not a field"},
        {__LINE__, head + "null]}", "siblings[0] is null, not an object"},
        {__LINE__, R"({"family":{},"siblings":[]})", "family has no seed"},
        {__LINE__, R"({"siblings":[]})", "it has no family"},
        {__LINE__, R"({"family":{"command":[],"generation":1,"parent":"p","seed":"7","siblings":3},"siblings":{}})",
         "siblings is an object, not a list"},
        {__LINE__, "[]", "it is a list, not an index"},
        {__LINE__, std::string(100000, '['), "nested deeper than 64 levels"},
        {__LINE__, head + one + "]} []", "is not JSON"},
        // Bounds, which indexes record since sheets are drawn from the files.
        {__LINE__, head + bounded(R"({"max":[0.60932624,2.8917038,0.6],"min":[-0.5775467,0,-1e-3]})") + "]}", ""},
        {__LINE__, head + bounded(R"({"max":[1,1],"min":[0,0,0]})") + "]}", "bounds.max is a list, not 3 numbers"},
        {__LINE__, head + bounded(R"({"max":[1,1,"1"],"min":[0,0,0]})") + "]}",
         "bounds.max[2] is a string, not a number"},
        {__LINE__, head + bounded(R"({"max":[1,1,1],"min":[0,2,0]})") + "]}", "bounds.min is above its max"},
        {__LINE__, head + bounded(R"({"max":[1,1,1e39],"min":[0,0,0]})") + "]}", "past what a 32-bit float holds"},
        {__LINE__, head + bounded(R"({"max":[1,1,1],"min":[0,0,0],"centre":[0,0,0]})") + "]}",
         "bounds.\"centre\" is not a field"},
        {__LINE__, head + bounded(R"({"max":[1,1,1]})") + "]}", "bounds has no min"},
        {__LINE__, head + bounded("null") + "]}", "bounds is null, not an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::istringstream in(c.bytes);
        FamilyIndex index;
        std::string error;
        EXPECT_EQ(readFamilyIndex(in, index, error), *c.error == '\0') << error;
        if (*c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    // The seed read whole, back out as the decimal string it came in.
    std::istringstream in(head + one + "]}");
    FamilyIndex index;
    std::string error;
    ASSERT_TRUE(readFamilyIndex(in, index, error)) << error;
    EXPECT_EQ(index.siblings.at(0).seed, 9716232063330790915u);
    EXPECT_NE(familyIndexText(index).find("\"seed\": \"9716232063330790915\""), std::string::npos);
    // Sibling 1 of 3 is present, so the gap is reported as a range.
    EXPECT_EQ(missingSiblings(index), "2-3");
    EXPECT_FALSE(index.siblings[0].bounded) << "an index from before bounds were recorded";
    // Bounds read as the floats they were written from, and written back as
    // the same decimals.
    std::istringstream withBounds(head + bounded(R"({"max":[0.60932624,2.8917038,0.1],"min":[-0.5775467,0,-0.0]})") +
                                  "]}");
    // index still holds sibling 1 from the read above. The read must replace it, or at(0) would be
    // the old entry without bounds.
    ASSERT_TRUE(readFamilyIndex(withBounds, index, error)) << error;
    const SiblingEntry& b = index.siblings.at(0);
    ASSERT_TRUE(b.bounded);
    EXPECT_EQ(b.max[0], 0.60932624f);
    // The f matters: 0.1 as a double differs from the nearest float, and the comparison is exact.
    EXPECT_EQ(b.max[2], 0.1f);
    EXPECT_EQ(b.min[0], -0.5775467f);
    const std::string text = familyIndexText(index);
    // The comma or newline after each number pins where it ends; without it "0.1" would also match
    // 0.10000000149.
    for (const char* written : {"0.60932624,", "2.8917038,", "0.1\n", "-0.5775467,", "-0.0\n"})
        EXPECT_NE(text.find(written), std::string::npos) << written << " in\n" << text;
    // Parts of two families do not merge.
    FamilyIndex other = index;
    // The seed alone sets the families apart (8 against 7). Sibling 2 keeps a repeated number from
    // being the reason for the refusal.
    other.head.seed = 8;
    other.siblings[0].sibling = 2;
    FamilyIndex merged;
    EXPECT_FALSE(mergeFamilyIndexes({index, other}, merged, error));
    EXPECT_NE(error.find("not of one family"), std::string::npos);
}

TEST(OutsideFiles, LineageHeaderNumbersOutOfRangeAreRefusedNotWrapped) {
    struct Case {
        int line;
        std::string text;
        bool present;
        uint64_t seed;
        unsigned generation;
        const char* warning;  // "" for none
    };
    // 18446744073709551616 is 2^64 and 4294967296 is 2^32; cut to their types both would wrap to 0
    // and pass for real values, as -1 would for the largest seed. An ordinary comment is no
    // lineage at all, so it gives neither a result nor a warning.
    const Case cases[] = {
        {__LINE__, "# Verdix lineage: seed 18446744073709551615, generation 2, parent fam-07", true,
         18446744073709551615u, 2, ""},
        {__LINE__, "# Verdix lineage: seed 5, generation 0", true, 5, 0, ""},
        {__LINE__, "# Verdix lineage: seed 18446744073709551616, generation 2", false, 0, 0,
         "seed 18446744073709551616 is not a whole number from 0 to 18446744073709551615"},
        {__LINE__, "# Verdix lineage: seed 5, generation 4294967295", true, 5, 4294967295u, ""},
        {__LINE__, "# Verdix lineage: seed 5, generation 4294967296", false, 0, 0, "generation 4294967296 is not"},
        {__LINE__, "# Verdix lineage: seed -1, generation 2", false, 0, 0, "seed -1 is not"},
        {__LINE__, "# Verdix lineage: seed 5, generation 2; rm -rf", false, 0, 0, "what follows its generation"},
        {__LINE__, "# Verdix lineage: generation 2", false, 0, 0, "no seed"},
        {__LINE__, "# an ordinary comment", false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Lineage lineage;
        std::string warning;
        EXPECT_EQ(parseLineageHeader(c.text, lineage, warning), c.present);
        EXPECT_EQ(lineage.present, c.present);
        // A refused header leaves nothing half filled: where seed 5 is fine but the generation is
        // not, the seed must still be 0.
        EXPECT_EQ(lineage.seed, c.seed);
        EXPECT_EQ(lineage.generation, c.generation);
        if (*c.warning) {
            EXPECT_NE(warning.find(c.warning), std::string::npos) << warning;
        } else {
            EXPECT_EQ(warning, "");
        }
    }
}

TEST(OutsideFiles, TextAndSeedsWrittenIntoJsonReadBackExactly) {
    // The bytes that are not UTF-8 fail in different ways: a lone Latin-1 e9, bytes that UTF-8
    // never uses, a surrogate (U+D800), a code point past U+10FFFF, an overlong slash, and a
    // sequence cut short. The string with a zero inside is valid, and needs its length given to
    // keep all three bytes.
    const std::string texts[] = {"",
                                 "plain",
                                 "caf\xc3\xa9",
                                 "caf\xe9",
                                 "\xff\xfe",
                                 std::string("a\0b", 3),
                                 "\xed\xa0\x80",
                                 "\xf4\x90\x80\x80",
                                 "\xc0\xaf",
                                 "ab\xe2\x82"};
    for (const std::string& t : texts) {
        SCOPED_TRACE(t);
        const std::string dumped = textValue(t).dump();  // throws on bytes that are not UTF-8
        std::string back;
        ASSERT_TRUE(readText(nlohmann::json::parse(dumped), 1 << 20, back));
        EXPECT_EQ(back, t);
        // Valid UTF-8 stays a readable JSON string; other bytes take another form, which readText
        // turns back.
        EXPECT_EQ(textValue(t).is_string(), isUtf8(t));
    }
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold, so a seed that
    // passed through one would come back as 9007199254740992.
    for (uint64_t seed : {uint64_t{0}, uint64_t{9007199254740993u}, UINT64_MAX}) {
        uint64_t back = 0;
        EXPECT_EQ(seedValue(seed), std::to_string(seed));
        ASSERT_TRUE(readSeed(seedValue(seed), back));
        EXPECT_EQ(back, seed);
    }
    uint64_t unused = 0;
    for (const char* bad : {"\"\"", "\"12a\"", "\"18446744073709551616\"", "-3", "2.5", "null", "[]"})
        EXPECT_FALSE(readSeed(nlohmann::json::parse(bad), unused)) << bad;
}

}  // namespace
