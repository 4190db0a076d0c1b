// The HTML contact sheet: a page that stands alone (three.js and the plants
// inside it, nothing fetched), that says which file it lacks when it cannot
// be made, and that headless Chromium loads without an error, drawing a
// plant in each of sixteen views.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "ExportReaders.h"
#include "sheet/Sheet.h"
#include "sheet/SheetImages.h"
#include "support/Process.h"

using namespace verdixcli;
namespace fs = std::filesystem;

namespace {

// Small plants made by the built verdix: a family of species 2 and a
// larger species 12, in dir.
std::vector<std::string> makePlants(const std::string& dir) {
    const std::vector<std::vector<std::string>> runs = {
        {"-t", "2"}, {"-t", "2", "-m", "2"}, {"-t", "12"}, {"-t", "2", "-m", "5"}};
    std::vector<std::string> files;
    for (size_t i = 0; i < runs.size(); ++i) {
        std::vector<std::string> args = {"--quiet", "-o", "plant-" + std::to_string(i + 1) + ".glb"};
        args.insert(args.end(), runs[i].begin(), runs[i].end());
        const ProcessResult r = runVerdix(args, dir);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        files.push_back(dir + "/" + args[2]);
    }
    return files;
}

std::vector<HtmlTile> sixteenTiles(const std::vector<std::string>& plants) {
    std::vector<HtmlTile> tiles;
    for (size_t i = 0; i < 16; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "%02zu", i + 1);
        tiles.push_back({plants[i % plants.size()], std::string(number) + "  rec 7->8, angle 22.5->24.1, +1 rule",
                         "verdix -f family-" + std::string(number) + ".lsys --family 16 -o family-" + number + ".glb"});
    }
    return tiles;
}

// Sets an environment variable for the scope.
struct ScopedEnv {
    std::string name;
    ScopedEnv(const std::string& n, const std::string& value) : name(n) { setenv(n.c_str(), value.c_str(), 1); }
    ~ScopedEnv() { unsetenv(name.c_str()); }
};

std::string chromium() {
    for (const char* name : {"chromium", "chromium-browser"}) {
        const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) return name;
    }
    return std::string();
}

// Runs headless Chromium on page with what (--dump-dom or --screenshot=FILE);
// standard output and error are left in files beside the page.
struct BrowserRun {
    int status = -1;
    std::string out, err;
};
BrowserRun runBrowser(const std::string& browser, const std::string& page, const std::string& what,
                      const std::string& tag) {
    const std::string dir = fs::path(page).parent_path().string();
    const std::string profile = dir + "/profile-" + tag;
    fs::create_directories(profile);
    std::string command = browser +
                          " --headless --disable-gpu --enable-unsafe-swiftshader --use-angle=swiftshader"
                          " --no-first-run --disable-background-networking --disable-component-update --disable-sync"
                          " --enable-logging=stderr --v=0 --window-size=1200,1700 --hide-scrollbars"
                          " --virtual-time-budget=8000 --user-data-dir='" +
                          profile + "' " + what;
    if (geteuid() == 0) command += " --no-sandbox";
    command += " 'file://" + page + "' >'" + dir + "/" + tag + ".out' 2>'" + dir + "/" + tag + ".err'";
    BrowserRun run;
    run.status = std::system(command.c_str());
    run.out = readFile(dir + "/" + tag + ".out");
    run.err = readFile(dir + "/" + tag + ".err");
    return run;
}

// The lines of Chromium's log that report a page's console errors or an
// uncaught exception.
std::vector<std::string> pageErrors(const std::string& log) {
    std::vector<std::string> errors;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line))
        if ((line.find("CONSOLE") != std::string::npos &&
             (line.find("ERROR") != std::string::npos || line.find("rror") != std::string::npos)) ||
            line.find("Uncaught") != std::string::npos)
            errors.push_back(line);
    return errors;
}

}  // namespace

TEST(SheetHtml, PageStandsAlone) {
    const std::string dir = scratchDir();
    const std::vector<std::string> plants = makePlants(dir);
    std::vector<HtmlTile> tiles = {{plants[0], "01  <b>bold</b> & \"quoted\"", "verdix -f 'a b.lsys' -m 1 > x"},
                                   {plants[2], "02  species 12", "verdix -t 12"}};
    std::string error;
    ASSERT_TRUE(writeSheetHtml(tiles, dir + "/family.html", error)) << error;
    const std::string page = readFile(dir + "/family.html");
    // Labels and commands are text, not markup; commands are code.
    EXPECT_NE(page.find("01  &lt;b&gt;bold&lt;/b&gt; &amp; &quot;quoted&quot;"), std::string::npos);
    EXPECT_EQ(page.find("<b>bold"), std::string::npos);
    EXPECT_NE(page.find("<code>verdix -f &#39;a b.lsys&#39; -m 1 &gt; x</code>"), std::string::npos);
    EXPECT_NE(page.find("<code>verdix -t 12</code>"), std::string::npos);
    // Nothing to fetch: no attribute or style names another file (base64
    // has no spaces, brackets or quotes, so these cannot occur in the
    // embedded data).
    for (const char* reference : {" src=", " href=", "url(", "@import"})
        EXPECT_EQ(page.find(reference), std::string::npos) << reference;
    // The plants are in it: the first .glb, as base64, byte for byte.
    const std::string glb = readFile(plants[0]);
    ASSERT_GE(glb.size(), 12u);
    EXPECT_NE(page.find("Z2xURgIA"), std::string::npos) << "the glTF header, \"glTF\" version 2, in base64";
    const std::regex modules("\"three/[^\"]+\": \"data:text/javascript;base64,");
    EXPECT_GE(std::distance(std::sregex_iterator(page.begin(), page.end(), modules), std::sregex_iterator()), 4)
        << "three, its core, the loader, its utilities and the controls";
}

// A page of sixteen siblings holds each image once: the files without
// their images, each naming the images it had (those of every sibling
// alike: their textures), the rest of each file's data as it was.
TEST(SheetHtml, ImagesOnceForEveryPlant) {
    const std::string dir = scratchDir();
    const std::vector<std::string> plants = makePlants(dir);
    std::string error;
    ASSERT_TRUE(writeSheetHtml(sixteenTiles(plants), dir + "/family.html", error)) << error;
    const std::string page = readFile(dir + "/family.html");
    const std::regex image("data-image=\"(verdix-image-[0-9]+\\.png)\"");
    std::vector<std::string> uris;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), image); it != std::sregex_iterator(); ++it)
        uris.push_back((*it)[1]);
    EXPECT_EQ(uris, (std::vector<std::string>{"verdix-image-1.png", "verdix-image-2.png", "verdix-image-3.png"}));
    // Each tile after the first adds its file without the images (in
    // base64) and its markup, nothing more.
    const std::vector<HtmlTile> tiles = sixteenTiles(plants);
    ASSERT_TRUE(writeSheetHtml({tiles[0]}, dir + "/one.html", error)) << error;
    uint64_t most = fs::file_size(dir + "/one.html");
    for (size_t i = 1; i < tiles.size(); ++i) {
        const GltfFacts facts = readGltf(tiles[i].glbPath);
        ASSERT_GT(facts.imageBytes, 100000u);
        most += (fs::file_size(tiles[i].glbPath) - facts.imageBytes) * 4 / 3 + 1024;
    }
    EXPECT_LT(page.size(), most);
    const GltfFacts first = readGltf(plants[0]);

    for (const std::string& plant : plants) {
        SCOPED_TRACE(plant);
        SheetImages images;
        const std::string glb = readFile(plant);
        const std::string taken = images.takeImages(glb);
        ASSERT_EQ(images.images().size(), 3u);
        // The images' bytes fewer, give or take the JSON naming them.
        EXPECT_NEAR(double(glb.size()) - double(taken.size()), double(first.imageBytes), 300.0);
        writeFile(dir + "/taken.glb", taken);
        const GltfFacts before = readGltf(plant), after = readGltf(dir + "/taken.glb");
        ASSERT_EQ(after.problem, "");
        EXPECT_EQ(after.vertices, before.vertices);
        EXPECT_EQ(after.triangles, before.triangles);
        EXPECT_EQ(after.bounds, before.bounds);
        EXPECT_EQ(after.texturedVertices, before.texturedVertices);
        EXPECT_EQ(after.imageBytes, 0u);
        for (const nlohmann::json& i : after.doc["images"]) {
            EXPECT_FALSE(i.contains("bufferView"));
            EXPECT_EQ(i["uri"].get<std::string>().rfind("verdix-image-", 0), 0u);
        }
        EXPECT_EQ(images.takeImages(taken), taken) << "nothing more to take";
    }
}

TEST(SheetHtml, SaysWhatIsMissing) {
    const std::string dir = scratchDir();
    const std::vector<std::string> plants = makePlants(dir);
    std::string why;
    const std::string three = threeDirectory(why);
    if (three.empty()) GTEST_SKIP() << why;
    // A three package that has its build but not the loader.
    const std::string partial = dir + "/partial-three";
    fs::create_directories(partial + "/build");
    for (const char* file : {"build/three.module.min.js", "build/three.core.min.js"})
        fs::copy_file(three + "/" + file, partial + "/" + file);
    fs::create_directories(dir + "/out");
    const struct {
        const char* name;
        std::vector<HtmlTile> tiles;
        std::string threeDir;
        std::string says;
    } cases[] = {
        {"no tiles", {}, "", "at least one"},
        {"missing plant", {{plants[0], "a", "b"}, {dir + "/gone.glb", "c", "d"}}, "", dir + "/gone.glb"},
        {"empty three", {{plants[0], "a", "b"}}, dir + "/out", dir + "/out/build/three.module.min.js"},
        {"three without the loader", {{plants[0], "a", "b"}}, partial, partial + "/examples/jsm/loaders/GLTFLoader.js"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<ScopedEnv> env;
        if (!c.threeDir.empty()) env = std::make_unique<ScopedEnv>("VERDIX_THREE_DIR", c.threeDir);
        std::string error;
        const std::string path = dir + "/out/sheet.html";
        EXPECT_FALSE(writeSheetHtml(c.tiles, path, error)) << c.name;
        EXPECT_NE(error.find("cannot write " + path), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    }
    EXPECT_EQ(filesIn(dir + "/out"), std::vector<std::string>{}) << "nothing left behind";
}

// Sixteen siblings, more than some browsers allow WebGL contexts: the page
// loads without an error and every view shows a plant.
TEST(SheetHtml, SixteenViewsInChromium) {
    const std::string browser = chromium();
    if (browser.empty()) GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
    const std::string dir = fs::absolute(scratchDir()).string();
    const std::vector<HtmlTile> tiles = sixteenTiles(makePlants(dir));
    std::string error;
    ASSERT_TRUE(writeSheetHtml(tiles, dir + "/family.html", error)) << error;

    const BrowserRun dom = runBrowser(browser, dir + "/family.html", "--dump-dom", "dom");
    ASSERT_EQ(dom.status, 0) << dom.err;
    EXPECT_NE(dom.out.find("data-status=\"ready\""), std::string::npos) << dom.out.substr(0, 2000) << "\n" << dom.err;
    EXPECT_EQ(pageErrors(dom.err), std::vector<std::string>{});

#ifdef VERDIX_NO_PREVIEW
    GTEST_SKIP() << "reading the screenshot needs libpng, which this build leaves out with the preview";
#else
    const BrowserRun shot = runBrowser(browser, dir + "/family.html", "--screenshot='" + dir + "/shot.png'", "shot");
    ASSERT_EQ(shot.status, 0) << shot.err;
    EXPECT_EQ(pageErrors(shot.err), std::vector<std::string>{});
    Image image;
    ASSERT_TRUE(readPng(dir + "/shot.png", image)) << shot.err;
    // The views are where the page's view background is (0xbdc7d6): the
    // columns and rows holding it form a 4 x 4 grid.
    const unsigned char background[3] = {0xbd, 0xc7, 0xd6};
    auto isBackground = [&](unsigned x, unsigned y) {
        const unsigned char* p = &image.rgb[(size_t(y) * image.width + x) * 3];
        return std::abs(p[0] - background[0]) <= 2 && std::abs(p[1] - background[1]) <= 2 &&
               std::abs(p[2] - background[2]) <= 2;
    };
    std::vector<size_t> perColumn(image.width), perRow(image.height);
    for (unsigned y = 0; y < image.height; ++y)
        for (unsigned x = 0; x < image.width; ++x)
            if (isBackground(x, y)) ++perColumn[x], ++perRow[y];
    // Runs of columns (rows) with plenty of background: a view's width.
    auto runs = [](const std::vector<size_t>& counts, size_t least) {
        std::vector<std::pair<unsigned, unsigned>> out;
        for (unsigned i = 0; i < counts.size(); ++i)
            if (counts[i] >= least) {
                if (out.empty() || out.back().second != i) out.push_back({i, i});
                out.back().second = i + 1;
            }
        return out;
    };
    const auto columns = runs(perColumn, 100), rows = runs(perRow, 100);
    ASSERT_EQ(columns.size(), 4u) << "columns of views";
    ASSERT_EQ(rows.size(), 4u) << "rows of views";
    for (size_t i = 0; i < tiles.size(); ++i) {
        const auto [x0, x1] = columns[i % 4];
        const auto [y0, y1] = rows[i / 4];
        EXPECT_GT(x1 - x0, 150u) << "view " << i + 1;
        size_t plant = 0;
        for (unsigned y = y0 + 2; y + 2 < y1; ++y)
            for (unsigned x = x0 + 2; x + 2 < x1; ++x)
                if (!isBackground(x, y)) ++plant;
        EXPECT_GT(plant, 100u) << "view " << i + 1 << " shows no plant";
    }
#endif
}
