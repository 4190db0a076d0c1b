// The HTML contact sheet: one self-contained page. three.js's modules go in
// as data: URLs under an import map (each relative import of one module
// rewritten to the bare name the map gives the other), the siblings' .glb
// files as base64 text without their images, the images (which siblings
// share: their textures) once each beside them (SheetImages.h), and one
// module script builds the views, handing the loader each image by the
// name its file gives it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <map>
#include <sstream>

#include "Program.h"
#include "output/Guarded.h"
#include "output/OutputFile.h"
#include "sheet/Sheet.h"
#include "sheet/SheetImages.h"

namespace verdixcli {

namespace {

// The modules the page imports, by the bare names it imports them by, and
// where they are in the three package.
const char* const kEntryModules[][2] = {
    {"three", "build/three.module.min.js"},
    {"three/addons/loaders/GLTFLoader.js", "examples/jsm/loaders/GLTFLoader.js"},
    {"three/addons/controls/OrbitControls.js", "examples/jsm/controls/OrbitControls.js"},
};

// Follows symbolic links, as stat does, so a linked file counts. A directory, a FIFO or a path
// that stat fails on is false. The checks for three.js go through here because opening a directory
// as a stream can succeed on Linux.
bool isFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// bytes is set only on success, so a failed read leaves the caller's string as it was. why is set
// on both failures; errno is read right after the open, before another call can change it.
bool readWhole(const std::string& path, std::string& bytes, std::string& why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    // An empty file inserts nothing, which marks text as failed but not in, so it still gives an
    // empty string and true.
    text << in.rdbuf();
    if (in.bad()) {
        why = "cannot read " + path;
        return false;
    }
    bytes = text.str();
    return true;
}

// Standard base64 with padding and no line breaks, the form that both a data: URL and the page's
// atob take. Empty input gives an empty string.
std::string base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size rather than i < size - 2, which would wrap round to a huge number
    // for fewer than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // Each byte goes through unsigned char because char may be signed: 0xFF would otherwise
        // widen to all ones and overwrite the bits of its neighbours. "Man" makes 0x4D616E, whose
        // four groups of six bits are 19, 22, 5 and 46: "TWFu". As v has 24 bits, v >> 18 needs no
        // mask.
        const unsigned v = unsigned(static_cast<unsigned char>(bytes[i])) << 16 |
                           unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], digits[v & 63]};
    }
    // One or two bytes are left over. The missing ones count as zero bits, and "=" stands for each
    // group of six that holds no data: "M" gives "TQ==", "Ma" gives "TWE=".
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const unsigned v = unsigned(static_cast<unsigned char>(bytes[i])) << 16 |
                           (two ? unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8 : 0u);
        out += {digits[v >> 18], digits[(v >> 12) & 63], two ? digits[(v >> 6) & 63] : '=', '='};
    }
    return out;
}

// Each input character is looked at once and the output never again, so the "&" of an entity just
// written is not escaped a second time. Bytes of multi-byte UTF-8 characters are all above 0x7F,
// match no case and pass through unchanged. With both quotes covered the result also fits a quoted
// attribute.
std::string escapeHtml(const std::string& text) {
    std::string out;
    for (char c : text) switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    return out;
}

// base's directory joined with a relative path, "." and ".." taken out.
std::string resolve(const std::string& base, const std::string& relative) {
    // Used as a stack: a name is pushed and ".." pops the last one, so from
    // examples/jsm/loaders/GLTFLoader.js the specifier "../utils/A.js" gives
    // examples/jsm/utils/A.js.
    std::deque<std::string> parts;
    // Keeps base up to and including its last slash; a base without one lies at the package's root
    // and adds nothing.
    std::string all = base.substr(0, base.rfind('/') == std::string::npos ? 0 : base.rfind('/') + 1) + relative;
    std::string part;
    std::istringstream in(all);
    while (std::getline(in, part, '/')) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." at the root is dropped, so the result never starts above the package
            // directory.
            if (!parts.empty()) parts.pop_back();
        } else
            parts.push_back(part);
    }
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

// The characters an ASCII JavaScript name may hold. rewriteImports uses it to tell the word "from"
// from the tail of a longer name.
bool identifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// The module's text with every relative specifier after "from" or a bare
// "import" turned into "three/<its path in the package>"; the paths it
// names are added to needed.
std::string rewriteImports(const std::string& path, const std::string& text, std::vector<std::string>& needed) {
    // A module loaded from a data: URL has no folder to resolve "./" or "../" against, so those
    // specifiers must become names the import map knows. Only text between copied and the current
    // match is appended, which leaves everything outside the specifiers byte for byte as it was.
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        size_t word = 0;
        if (text.compare(at, 4, "from") == 0)
            word = 4;
        else if (text.compare(at, 6, "import") == 0)
            word = 6;
        // The character before the word must not belong to a name: "}from" in minified text
        // counts, "xfrom" does not. What follows is settled below, where only blanks may stand
        // before the quote; that passes over "import {", "import(" and longer words such as
        // "fromArray".
        if (!word || (at > 0 && identifierChar(text[at - 1]))) continue;
        size_t quote = at + word;
        while (quote < text.size() && (text[quote] == ' ' || text[quote] == '\t')) ++quote;
        if (quote >= text.size() || (text[quote] != '"' && text[quote] != '\'')) continue;
        // The specifier ends at the same kind of quote that opened it. Without one there is
        // nothing more to rewrite, and the append after the loop still copies the rest.
        const size_t close = text.find(text[quote], quote + 1);
        if (close == std::string::npos) break;
        const std::string specifier = text.substr(quote + 1, close - quote - 1);
        // Bare names such as "three" stay as they are, since the import map holds them itself.
        if (specifier.compare(0, 2, "./") != 0 && specifier.compare(0, 3, "../") != 0) continue;
        const std::string target = resolve(path, specifier);
        needed.push_back(target);
        // Copies up to and including the opening quote. copied is then set to the closing quote,
        // so that quote goes out with the next piece, and the scan goes on after it.
        out.append(text, copied, quote + 1 - copied);
        out += "three/" + target;
        copied = close;
        at = close;
    }
    out.append(text, copied, std::string::npos);
    return out;
}

// The import map's entries: bare name -> data: URL of the module.
bool threeModules(const std::string& dir, std::map<std::string, std::string>& imports, std::string& why) {
    // A walk breadth first from the entry modules through whatever they import. done holds
    // finished modules by package path, and queue the paths still to read, in which a path may
    // appear more than once.
    std::map<std::string, std::string> done;  // package path -> data URL
    std::deque<std::string> queue;
    for (const auto& entry : kEntryModules) queue.push_back(entry[1]);
    while (!queue.empty()) {
        const std::string path = queue.front();
        queue.pop_front();
        // Two modules may import the same third one, or each other; without this check a cycle of
        // imports would never end.
        if (done.count(path)) continue;
        const std::string file = dir + "/" + path;
        std::string text;
        if (!isFile(file) || !readWhole(file, text, why)) {
            why = "three.js is incomplete: " + file +
                  " is missing (run scripts/setup, or set VERDIX_THREE_DIR to a three package)";
            return false;
        }
        std::vector<std::string> needed;
        text = rewriteImports(path, text, needed);
        // Encoded after the rewriting, so the URL carries the changed specifiers. Its modules may
        // name ones not yet encoded, as names are looked up in the import map only when the page
        // loads.
        done[path] = "data:text/javascript;base64," + base64(text);
        queue.insert(queue.end(), needed.begin(), needed.end());
    }
    // These keys must be spelled exactly as rewriteImports spells its specifiers, "three/" and
    // then the resolved path, or the browser finds no module for them.
    for (const auto& entry : done) imports["three/" + entry.first] = entry.second;
    // An entry module gets its bare name as well, with the very same URL. Browsers keep one
    // instance of a module for each URL, so the page and the add-ons importing "three" share one
    // set of classes with whoever reaches it by path.
    for (const auto& entry : kEntryModules) imports[entry[0]] = done[entry[1]];
    return true;
}

// The page's script: one renderer on a canvas fixed behind the page draws
// each view into the rectangle its element has on the screen.
const char kScript[] = R"JS(
import * as THREE from 'three';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';

const status = document.getElementById('status');
function failed(why) {
  document.body.dataset.status = 'error';
  status.textContent = 'This sheet could not show its plants: ' + why;
  status.hidden = false;
  console.error('verdix sheet: ' + why);
}
window.addEventListener('error', (e) => failed(e.message));
window.addEventListener('unhandledrejection', (e) => failed(String(e.reason && e.reason.message || e.reason)));

function bytesOf(element) {
  const text = atob(element.textContent.trim());
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
  return bytes.buffer;
}

const canvas = document.getElementById('gl');
let renderer;
try {
  renderer = new THREE.WebGLRenderer({ canvas, antialias: true, alpha: true });
} catch (e) {
  failed('this browser gives no WebGL (' + e.message + ')');
  throw e;
}
renderer.setPixelRatio(window.devicePixelRatio);
renderer.setScissorTest(true);

const background = new THREE.Color(0xbdc7d6);
const views = [];
// The images the files name, each held once on the page.
const images = {};
for (const element of document.querySelectorAll('script[data-image]'))
  images[element.dataset.image] = URL.createObjectURL(new Blob([bytesOf(element)], { type: element.dataset.type }));
const manager = new THREE.LoadingManager();
manager.setURLModifier((url) => images[url] ?? url);
const loader = new GLTFLoader(manager);
// Images through <img> elements, which a page's load waits for (as
// headless browsers taking a picture of it do), rather than
// createImageBitmap on a worker of its own.
loader.register((parser) => {
  parser.textureLoader = new THREE.TextureLoader(parser.options.manager);
  return { name: 'verdix_sheet_images' };
});
const elements = [...document.querySelectorAll('.view')];
const plants = await Promise.all(elements.map((element) =>
  loader.parseAsync(bytesOf(document.getElementById(element.dataset.glb)), '')));

// One box around every sibling frames them all alike: the family's, when
// the page is given it, else the one around the plants it shows.
const box = new THREE.Box3();
const frame = document.querySelector('main').dataset.frame;
if (frame) {
  const v = frame.split(' ').map(Number);
  box.set(new THREE.Vector3(v[0], v[1], v[2]), new THREE.Vector3(v[3], v[4], v[5]));
} else {
  for (const gltf of plants) box.expandByObject(gltf.scene);
}
if (box.isEmpty()) box.set(new THREE.Vector3(-1, 0, -1), new THREE.Vector3(1, 2, 1));
const centre = box.getCenter(new THREE.Vector3());
const fov = 30;
// From the front, a little from above and turned a little, as verdix's
// previews are; as near as keeps every corner of the box in the square
// view, with a margin.
const elevation = THREE.MathUtils.degToRad(12), azimuth = THREE.MathUtils.degToRad(25);
const direction = new THREE.Vector3(Math.cos(elevation) * Math.sin(azimuth), Math.sin(elevation),
                                    Math.cos(elevation) * Math.cos(azimuth));
const probe = new THREE.PerspectiveCamera(fov, 1, 0.1, 10);
probe.position.copy(centre).add(direction);
probe.lookAt(centre);
probe.updateMatrixWorld();
const slope = Math.tan(THREE.MathUtils.degToRad(fov / 2)) * 0.92;
let distance = 1e-3;
for (let corner = 0; corner < 8; ++corner) {
  const p = new THREE.Vector3(corner & 1 ? box.max.x : box.min.x, corner & 2 ? box.max.y : box.min.y,
                              corner & 4 ? box.max.z : box.min.z).applyMatrix4(probe.matrixWorldInverse);
  const towards = p.z + 1;  // from the box's centre towards the camera
  distance = Math.max(distance, towards + Math.abs(p.x) / slope, towards + Math.abs(p.y) / slope);
}

let pending = false;
function requestDraw() {
  if (pending) return;
  pending = true;
  requestAnimationFrame(draw);
}

plants.forEach((gltf, i) => {
  const scene = new THREE.Scene();
  scene.add(gltf.scene);
  scene.add(new THREE.HemisphereLight(0xffffff, 0x556655, 1.4));
  const sun = new THREE.DirectionalLight(0xffffff, 2.2);
  sun.position.copy(centre).add(new THREE.Vector3(-0.45, 0.65, 0.6).multiplyScalar(distance));
  sun.target.position.copy(centre);
  scene.add(sun, sun.target);
  const camera = new THREE.PerspectiveCamera(fov, 1, distance / 100, distance * 20);
  camera.position.copy(centre).addScaledVector(direction, distance);
  const controls = new OrbitControls(camera, elements[i]);
  controls.target.copy(centre);
  controls.maxDistance = distance * 8;
  controls.update();
  controls.addEventListener('change', requestDraw);
  views.push({ element: elements[i], scene, camera });
});

function draw() {
  pending = false;
  const width = canvas.clientWidth, height = canvas.clientHeight;
  if (canvas.width !== Math.floor(width * window.devicePixelRatio) ||
      canvas.height !== Math.floor(height * window.devicePixelRatio))
    renderer.setSize(width, height, false);
  renderer.setScissor(0, 0, width, height);
  renderer.setClearColor(0x000000, 0);
  renderer.clear();
  renderer.setClearColor(background, 1);
  for (const view of views) {
    const rect = view.element.getBoundingClientRect();
    if (rect.bottom < 0 || rect.top > height || rect.right < 0 || rect.left > width) continue;
    const w = rect.right - rect.left, h = rect.bottom - rect.top, bottom = height - rect.bottom;
    renderer.setViewport(rect.left, bottom, w, h);
    renderer.setScissor(rect.left, bottom, w, h);
    view.camera.aspect = w / h;
    view.camera.updateProjectionMatrix();
    renderer.clear();
    renderer.render(view.scene, view.camera);
  }
}
window.addEventListener('resize', requestDraw);
window.addEventListener('scroll', requestDraw, { passive: true });
draw();
document.body.dataset.status = 'ready';
)JS";

// The canvas lies behind main and shows through the views, which have no background of their own;
// it takes no pointer events, so the mouse reaches the views. touch-action: none leaves touch
// drags to OrbitControls instead of scrolling. The views are square because the script fits its
// camera distance to a square view.
const char kStyle[] = R"CSS(
html, body { margin: 0; background: #e2e4e8; color: #181a1e; font: 14px/1.35 "DejaVu Sans", sans-serif; }
#gl { position: fixed; left: 0; top: 0; width: 100vw; height: 100vh; display: block; z-index: 0; pointer-events: none; }
main { position: relative; z-index: 1; display: grid; gap: 10px; padding: 10px; }
.view { aspect-ratio: 1; cursor: grab; touch-action: none; }
.caption { background: #fff; padding: 6px 8px 8px; }
.label { margin: 0 0 4px; white-space: pre-wrap; }
code { display: block; white-space: pre-wrap; overflow-wrap: anywhere; background: #eef0f3; padding: 4px 6px;
       font: 12px/1.3 "DejaVu Sans Mono", monospace; }
#status { position: relative; z-index: 2; margin: 10px; padding: 8px; background: #fde8e8; color: #8a1010; }
)CSS";

// Always returns false, so that a caller can set the error and leave in one statement.
bool fail(const std::string& path, const std::string& why, std::string& error) {
    error = "cannot write " + path + ": " + why;
    return false;
}

// Everything that is read, three.js and each plant, is read before the output is opened, so a
// missing input is reported without touching the output.
bool write(const std::vector<HtmlTile>& tiles, const std::string& path, const float* frameMin, const float* frameMax,
           std::string& error) {
    if (tiles.empty()) return fail(path, "a sheet needs at least one plant", error);
    std::string why;
    const std::string dir = threeDirectory(why);
    if (dir.empty()) return fail(path, why, error);
    std::map<std::string, std::string> imports;
    if (!threeModules(dir, imports, why)) return fail(path, why, error);
    std::vector<std::string> glbs(tiles.size());
    // One collection for all the tiles: an image that several siblings carry is then held, and
    // written, once.
    SheetImages images;
    for (size_t i = 0; i < tiles.size(); ++i) {
        // Bytes the caller has already read win over glbPath, which is then not opened.
        if (tiles[i].glb.empty() && !readWhole(tiles[i].glbPath, glbs[i], why)) return fail(path, why, error);
        glbs[i] = images.takeImages(tiles[i].glb.empty() ? glbs[i] : tiles[i].glb);
    }

    OutputFile out(path);
    // open fills in error itself, so the message does not go through fail.
    if (!out.open(error)) return false;
    size_t columns = 1;
    while (columns * columns < tiles.size()) ++columns;
    // The smallest square grid that holds all the tiles sets the columns: 5 tiles pass 1 and 2 and
    // stop at 3, since 3 * 3 is at least 5.
    out.write("<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n");
    out.write("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
    out.write("<title>A family of " + std::to_string(tiles.size()) + " plants</title>\n<style>");
    out.write(kStyle);
    // A second rule for main, kept apart from kStyle because the column count depends on the
    // tiles. minmax(0, 1fr) keeps the columns equal by letting them shrink below the width of a
    // long label or command.
    out.write("main { grid-template-columns: repeat(" + std::to_string(columns) + ", minmax(0, 1fr)); }\n");
    // The import map has to stand before the module script that relies on it. Its strings are
    // written without JSON escaping: the URLs are base64 behind a fixed prefix and hold no quote
    // or backslash.
    out.write("</style>\n<script type=\"importmap\">\n{\"imports\": {");
    bool first = true;
    for (const auto& entry : imports) {
        out.write(std::string(first ? "\n" : ",\n") + "\"" + entry.first + "\": \"" + entry.second + "\"");
        first = false;
    }
    // data-status starts as "loading"; the script turns it to "ready" after its first draw, or to
    // "error" when something fails.
    out.write("\n}}\n</script>\n</head>\n<body data-status=\"loading\">\n");
    std::string frame;
    // Both corners are needed; with either one null the attribute is left out and the script
    // measures the plants instead.
    if (frameMin && frameMax)
        for (const float* corner : {frameMin, frameMax})
            for (int a = 0; a < 3; ++a) {
                char number[32];
                // to_chars writes the shortest text that reads back as the same float, with a
                // point whatever the locale, as the script's Number expects. The six numbers run
                // x, y, z of the minimum and then of the maximum: "-1 0 -1 1 2 1".
                const auto written = std::to_chars(number, number + sizeof number, corner[a]);
                frame += (frame.empty() ? "" : " ") + std::string(number, written.ptr);
            }
    out.write("<canvas id=\"gl\"></canvas>\n<div id=\"status\" hidden></div>\n<main" +
              (frame.empty() ? std::string() : " data-frame=\"" + frame + "\"") + ">\n");
    for (size_t i = 0; i < tiles.size(); ++i) {
        // Numbered from 1, and the same number must be used for the data element's id further
        // down: the script finds a view's plant through its data-glb.
        const std::string n = std::to_string(i + 1);
        out.write("<section class=\"tile\">\n<div class=\"view\" data-glb=\"glb-" + n + "\"></div>\n");
        out.write("<div class=\"caption\"><p class=\"label\">" + escapeHtml(tiles[i].label) + "</p>");
        out.write("<pre><code>" + escapeHtml(tiles[i].command) + "</code></pre></div>\n</section>\n");
    }
    out.write("</main>\n");
    for (size_t i = 0; i < tiles.size(); ++i) {
        out.write("<script type=\"application/octet-stream\" id=\"glb-" + std::to_string(i + 1) + "\">\n");
        // Base64 has no "<", so the data cannot close its script element early. The browser does
        // not run a script of this type; it only holds the text, and the script trims the line
        // breaks around it before decoding.
        out.write(base64(glbs[i]));
        out.write("\n</script>\n");
    }
    for (const SheetImages::Image& image : images.images()) {
        // data-image is the name the .glb gives the image. The script turns each element into a
        // blob URL and has the loader swap the name for it, so the two must match exactly.
        out.write("<script type=\"application/octet-stream\" data-image=\"" + image.uri + "\" data-type=\"" +
                  image.mimeType + "\">\n");
        out.write(base64(image.bytes));
        out.write("\n</script>\n");
    }
    out.write("<script type=\"module\">");
    out.write(kScript);
    out.write("</script>\n</body>\n</html>\n");
    // Once the file is open, commit's answer alone decides whether the page counts as written.
    return out.commit(error);
}

}  // namespace

std::string threeDirectory(std::string& why) {
    const std::string marker = "/build/three.module.min.js";
    // A variable set but empty counts as not set. One that names a folder without three.js is an
    // error and not a reason to look elsewhere, so a mistyped path does not quietly pick another
    // copy.
    if (const char* chosen = std::getenv("VERDIX_THREE_DIR"); chosen && *chosen) {
        if (isFile(chosen + marker)) return chosen;
        why = "three.js not found: " + std::string(chosen) + marker + " (from VERDIX_THREE_DIR) is missing";
        return std::string();
    }
    std::vector<std::string> tried;
    // An installed verdix (PREFIX/bin/verdix, three.js in PREFIX/share).
    const std::string installed = thisProgramsFolder() + "/../share/verdix/three";
    if (isFile(installed + marker)) return installed;
    // A build tree inside the source tree (build/bin/verdix), then the
    // source tree this verdix was built from.
    for (std::string dir = thisProgramsFolder(); !dir.empty(); dir = dir.substr(0, dir.rfind('/'))) {
        // Each turn drops the last part of the path: from /src/build/bin the search goes on to
        // /src/build and /src, and ends when nothing is left.
        const std::string three = dir + "/tools/node_modules/three";
        if (isFile(three + marker)) return three;
        // Only the nearest folder is kept for the message, rather than every parent on the way up.
        if (tried.empty()) tried.push_back(three);
    }
#ifdef VERDIX_SOURCE_DIR
    const std::string source = std::string(VERDIX_SOURCE_DIR) + "/tools/node_modules/three";
    if (isFile(source + marker)) return source;
    tried.push_back(source);
#endif
    // Names one place only, the last in tried: the source tree when the build defines it, else the
    // folder nearest the program, else the bare relative path.
    why = "three.js not found: " + (tried.empty() ? std::string("tools/node_modules/three") : tried.back()) + marker +
          " is missing (run scripts/setup, or set VERDIX_THREE_DIR to a three package)";
    return std::string();
}

// Array parameters are plain pointers, so a null corner reaches write as null and means that no
// frame was given.
bool writeSheetHtml(const std::vector<HtmlTile>& tiles, const std::string& path, std::string& error,
                    const float frameMin[3], const float frameMax[3]) {
    return writeGuarded(path, error, [&] { return write(tiles, path, frameMin, frameMax, error); });
}

}  // namespace verdixcli
