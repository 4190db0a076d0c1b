// The preview: the export scene drawn offscreen by OSMesa (Mesa's software
// renderer, no GPU or display needed) with fixed-function OpenGL, and
// written as PNG.
//
// The camera looks at the plant from the front, a little from above and
// turned a little about the vertical, with a perspective framed on the
// scene's bounds. One white directional light from the upper left plus an
// ambient term lights the palette colours; leaves are lit on both sides.
// The lighting is done here per vertex (Mesa's own would be several times
// slower on large plants), so OpenGL only transforms and fills. The
// picture is computed in linear values and stored as sRGB. With textures
// (PreviewSettings::textures), tubes sample the bark's base colour and
// leaves the leaf's (PreviewTextures.h, mipmapped), at the texture
// coordinates the files have (VertexChannels.h), multiplying the lit
// colour; the normal map is left to the files' viewers.
//
// OSMesa is opened only when a preview is drawn: it brings LLVM with it,
// which every other run of the host can do without.
#include "preview/Preview.h"

#include <GL/gl.h>
#include <GL/osmesa.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "export/ExportGeometry.h"
#include "export/ExportParallel.h"
#include "export/VertexChannels.h"
#include "output/Guarded.h"
#include "output/OutputFile.h"
#include "preview/PreviewCamera.h"
#include "preview/PreviewPng.h"
#include "preview/PreviewTextures.h"

namespace verdixcli {

using verdixhost::MeshNode;

namespace {

// clang-format off
#define VERDIX_GL_FUNCTIONS(X)                                                                                \
    X(OSMesaCreateContextExt) X(OSMesaDestroyContext) X(OSMesaMakeCurrent) X(OSMesaPixelStore)            \
    X(OSMesaGetIntegerv) X(glViewport) X(glDisable) X(glEnable) X(glClearColor) X(glClearDepth) X(glClear) \
    X(glDepthFunc) X(glMatrixMode) X(glLoadIdentity) X(glFrustum) X(glLoadMatrixd) X(glShadeModel)        \
    X(glEnableClientState) X(glVertexPointer) X(glColorPointer) X(glDrawElements) X(glFinish) X(glGetError) \
    X(glGenTextures) X(glDeleteTextures) X(glBindTexture) X(glTexImage2D) X(glTexParameteri) X(glTexEnvi)  \
    X(glTexCoordPointer) X(glPixelStorei) X(glOrtho) X(glDisableClientState)
// clang-format on

// The functions of libOSMesa the preview uses.
struct Gl {
#define VERDIX_GL_POINTER(name) decltype(&::name) name = nullptr;
    VERDIX_GL_FUNCTIONS(VERDIX_GL_POINTER)
#undef VERDIX_GL_POINTER
};

// Opens libOSMesa once per process and keeps it (Mesa does not like being
// unloaded). Null with the reason in error when it is not there.
const Gl* openGl(std::string& error) {
    static Gl gl;
    static std::string failure;
    static std::once_flag once;
    // The preview and a billboard's atlas may be drawn on two threads at once.
    std::call_once(once, [] {
        void* handle = nullptr;
        for (const char* name : {"libOSMesa.so.8", "libOSMesa.so"})
            if ((handle = dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
        if (!handle) {
            const char* why = dlerror();
            failure = std::string("cannot load OSMesa: ") + (why ? why : "not found");
        }
#define VERDIX_GL_LOOKUP(name)                                                                               \
    if (handle && !(gl.name = reinterpret_cast<decltype(gl.name)>(dlsym(handle, #name))) && failure.empty()) \
        failure = "OSMesa has no " #name;
        VERDIX_GL_FUNCTIONS(VERDIX_GL_LOOKUP)
#undef VERDIX_GL_LOOKUP
    });
    if (!failure.empty()) {
        error = failure;
        return nullptr;
    }
    return &gl;
}

// A light blue grey that no palette colour, however lit, turns into.
constexpr float kBackground[3] = {0.74f, 0.78f, 0.84f};
constexpr float kAmbient = 0.3f;
constexpr float kDiffuse = 0.7f;
constexpr size_t kChunkMeshes = 2048;  // a draw call

// From the upper left, in front, in eye space.
constexpr double kLight[3] = {-0.45, 0.65, 0.6};

struct Vertex {
    float position[3];
    unsigned char colour[4];
    float uv[2];
};

unsigned char toByte(float v) {
    return static_cast<unsigned char>(std::lround(std::min(1.0f, std::max(0.0f, v)) * 255.0f));
}

struct Context {
    const Gl& gl;
    OSMesaContext context = nullptr;
    ~Context() {
        if (context) gl.OSMesaDestroyContext(context);
    }
};

void setCamera(const Gl& gl, const View& view) {
    gl.glMatrixMode(GL_PROJECTION);
    gl.glLoadIdentity();
    if (view.orthographic)
        gl.glOrtho(view.left, view.right, view.bottom, view.top, view.nearPlane, view.farPlane);
    else
        gl.glFrustum(view.left, view.right, view.bottom, view.top, view.nearPlane, view.farPlane);
    gl.glMatrixMode(GL_MODELVIEW);
    const double* r = view.rotation;
    // translate(0, 0, -distance) * R * translate(-centre), column-major.
    const double t[3] = {-(r[0] * view.centre[0] + r[1] * view.centre[1] + r[2] * view.centre[2]),
                         -(r[3] * view.centre[0] + r[4] * view.centre[1] + r[5] * view.centre[2]),
                         -(r[6] * view.centre[0] + r[7] * view.centre[1] + r[8] * view.centre[2]) - view.distance};
    const GLdouble m[16] = {r[0], r[3], r[6], 0, r[1], r[4], r[7], 0, r[2], r[5], r[8], 0, t[0], t[1], t[2], 1};
    gl.glLoadMatrixd(m);
}

// Vertex arrays for one draw call, or two with textures: tubes' triangles
// (or every triangle, without textures), then leaves'.
struct Chunk {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
    std::vector<uint32_t> leafIndices;
};

// The textures' names in OpenGL: bark, leaf; none without textures.
struct Textures {
    GLuint bark = 0, leaf = 0;
};

void draw(const Gl& gl, const Chunk& chunk, const Textures& textures) {
    if (chunk.vertices.empty()) return;
    gl.glVertexPointer(3, GL_FLOAT, sizeof(Vertex), chunk.vertices[0].position);
    gl.glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(Vertex), chunk.vertices[0].colour);
    if (textures.bark) gl.glTexCoordPointer(2, GL_FLOAT, sizeof(Vertex), chunk.vertices[0].uv);
    const std::pair<const std::vector<uint32_t>*, GLuint> passes[] = {{&chunk.indices, textures.bark},
                                                                      {&chunk.leafIndices, textures.leaf}};
    for (const auto& [indices, texture] : passes) {
        if (indices->empty()) continue;
        if (texture) gl.glBindTexture(GL_TEXTURE_2D, texture);
        gl.glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices->size()), GL_UNSIGNED_INT, indices->data());
    }
}

// Uploads a texture with its mipmaps.
GLuint upload(const Gl& gl, TextureKind kind) {
    const PreviewTexture texture = previewTexture(kind);
    GLuint name = 0;
    gl.glGenTextures(1, &name);
    gl.glBindTexture(GL_TEXTURE_2D, name);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (size_t level = 0; level < texture.levels.size(); ++level) {
        const PreviewTexture::Level& l = texture.levels[level];
        gl.glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), GL_LUMINANCE, static_cast<GLsizei>(l.width),
                        static_cast<GLsizei>(l.height), 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, l.luminance);
    }
    const GLint wrap = kind == TextureKind::kLeaf ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    return name;
}

std::atomic<bool> leaveOutUnseenSetting{true};
std::atomic<uint64_t> unseenLeftOut{0};

// Adds meshes, lit, to chunks.
class ChunkMaker {
public:
    // channels: the texture coordinates, when the picture has textures.
    ChunkMaker(const float light[3], const double eye[3], const View& view, unsigned width, unsigned height,
               bool sharedCaps, const VertexChannels* channels)
        : sharedCaps_(sharedCaps),
          channels_(channels),
          light_{light[0], light[1], light[2]},
          eye_{eye[0], eye[1], eye[2]},
          view_(view),
          width_(width),
          height_(height) {}

    void add(const ExportScene& es, uint32_t index, const verdixhost::Colour& colour, Chunk& chunk) {
        const MeshNode& mesh = es.scene().meshes()[index];
        const MeshPlan& plan = es.plan(mesh, 0, sharedCaps_);
        const float* xyz = es.scene().points(mesh);
        const size_t triangles = plan.triangles.size() / 3;
        // An orthographic view draws every triangle: the tests below are
        // a perspective camera's.
        const bool leaveOut = !view_.orthographic && leaveOutUnseenSetting.load(std::memory_order_relaxed);
        if (leaveOut && !placeInWindow(plan, xyz)) {
            // No triangle of it can hold a pixel centre.
            unseenLeftOut.fetch_add(triangles, std::memory_order_relaxed);
            return;
        }
        kept_.assign(triangles, 1);
        if (!plan.leaf && !view_.orthographic) cullBackFaces(plan, xyz);
        if (leaveOut) leaveOutUnseen(plan);
        if (std::find(kept_.begin(), kept_.end(), 1) == kept_.end()) return;
        normalMaker_.compute(plan, xyz, normals_);
        if (channels_) channels_->textureCoordinates(index, plan, uv_);
        std::vector<uint32_t>& indices = channels_ && !plan.tube ? chunk.leafIndices : chunk.indices;
        // Only the vertices of the triangles kept go to OpenGL.
        slot_.assign(plan.vertexPoint.size(), UINT32_MAX);
        for (size_t t = 0; t < triangles; ++t) {
            if (!kept_[t]) continue;
            for (size_t k = 0; k < 3; ++k) {
                const uint32_t v = plan.triangles[3 * t + k];
                if (slot_[v] == UINT32_MAX) {
                    slot_[v] = static_cast<uint32_t>(chunk.vertices.size());
                    chunk.vertices.push_back(litVertex(xyz + 3 * static_cast<size_t>(plan.vertexPoint[v]),
                                                       &normals_[3 * static_cast<size_t>(v)], colour, plan.leaf));
                    if (channels_) std::memcpy(chunk.vertices.back().uv, &uv_[2 * static_cast<size_t>(v)], 8);
                }
                indices.push_back(slot_[v]);
            }
        }
    }

private:
    Vertex litVertex(const float* position, const float* n, const verdixhost::Colour& colour, bool leaf) const {
        Vertex out;
        std::memcpy(out.position, position, sizeof out.position);
        float facing = n[0] * light_[0] + n[1] * light_[1] + n[2] * light_[2];
        // Leaves are lit on the side the light is on.
        facing = leaf ? std::fabs(facing) : std::max(0.0f, facing);
        const float shade = kAmbient + kDiffuse * facing;
        out.colour[0] = toByte(colour.r * shade);
        out.colour[1] = toByte(colour.g * shade);
        out.colour[2] = toByte(colour.b * shade);
        out.colour[3] = 255;
        out.uv[0] = out.uv[1] = 0;
        return out;
    }

    // A closed mesh: the faces turned away from the camera are hidden by
    // the others, and leaving them out here saves Mesa half its work. Which
    // side is outside follows from the sign of the volume.
    void cullBackFaces(const MeshPlan& plan, const float* xyz) {
        const float* o = xyz + 3 * static_cast<size_t>(plan.vertexPoint[0]);
        const double eye[3] = {eye_[0] - o[0], eye_[1] - o[1], eye_[2] - o[2]};
        double volume = 0;
        facing_.resize(plan.triangles.size() / 3);
        for (size_t t = 0; t < plan.triangles.size(); t += 3) {
            double p[3][3];
            for (size_t k = 0; k < 3; ++k) {
                const float* q = xyz + 3 * static_cast<size_t>(plan.vertexPoint[plan.triangles[t + k]]);
                for (size_t axis = 0; axis < 3; ++axis) p[k][axis] = double(q[axis]) - o[axis];
            }
            const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
            const double v[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
            const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            volume += n[0] * p[0][0] + n[1] * p[0][1] + n[2] * p[0][2];
            facing_[t / 3] = n[0] * (eye[0] - p[0][0]) + n[1] * (eye[1] - p[0][1]) + n[2] * (eye[2] - p[0][2]);
        }
        const double outside = volume < 0 ? -1.0 : 1.0;
        for (size_t t = 0; t < facing_.size(); ++t) kept_[t] = facing_[t] * outside >= 0;
    }

    // A triangle that covers no pixel's centre makes no fragment: OpenGL
    // draws nothing of it, and it need not be sent. A triangle is left out
    // only when the box around its corners in the window, widened by far
    // more than the rounding of OpenGL's own transform and snapping, holds
    // no pixel centre across or no pixel centre down; so the picture stays
    // the same to the bit, and the many far smaller than a pixel in a large
    // plant cost nothing.
    static constexpr double kWiden = 0.05;  // pixels
    static bool holdsCentre(double lo, double hi) {
        return std::floor(hi + kWiden - 0.5) >= std::ceil(lo - kWiden - 0.5);
    }

    // Where each point the plan uses falls in the window, and whether it
    // lies in front of the near plane (only then is its place sure). False
    // when every point does and the box around them all holds no pixel
    // centre across or none down: then no triangle of the mesh holds one.
    bool placeInWindow(const MeshPlan& plan, const float* xyz) {
        const double n = view_.nearPlane;
        const size_t points = plan.usedPoints.empty() ? 0 : plan.usedPoints.back() + 1;
        window_.resize(2 * points);
        seen_.resize(points);
        bool allSeen = true;
        double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
        for (uint32_t p : plan.usedPoints) {
            double e[3];
            toView(view_, xyz + 3 * static_cast<size_t>(p), e);
            const double x = e[0], y = e[1], z = e[2] - view_.distance;
            const double w = -z;
            seen_[p] = w > n;
            allSeen = allSeen && seen_[p];
            const double clipX = (2 * n * x + (view_.right + view_.left) * z) / (view_.right - view_.left);
            const double clipY = (2 * n * y + (view_.top + view_.bottom) * z) / (view_.top - view_.bottom);
            double* at = &window_[2 * static_cast<size_t>(p)];
            at[0] = (clipX / w + 1) * width_ / 2;
            at[1] = (clipY / w + 1) * height_ / 2;
            for (int k = 0; k < 2; ++k) {
                lo[k] = std::min(lo[k], at[k]);
                hi[k] = std::max(hi[k], at[k]);
            }
        }
        return !allSeen || (holdsCentre(lo[0], hi[0]) && holdsCentre(lo[1], hi[1]));
    }

    // Leaves out the triangles kept so far that hold no pixel centre, from
    // the places placeInWindow found.
    void leaveOutUnseen(const MeshPlan& plan) {
        uint64_t leftOut = 0;
        for (size_t t = 0; t < kept_.size(); ++t) {
            if (!kept_[t]) continue;
            const uint32_t c[3] = {plan.vertexPoint[plan.triangles[3 * t]], plan.vertexPoint[plan.triangles[3 * t + 1]],
                                   plan.vertexPoint[plan.triangles[3 * t + 2]]};
            if (!seen_[c[0]] || !seen_[c[1]] || !seen_[c[2]]) continue;
            const double* a = &window_[2 * c[0]];
            const double* b = &window_[2 * c[1]];
            const double* d = &window_[2 * c[2]];
            const bool across = holdsCentre(std::min({a[0], b[0], d[0]}), std::max({a[0], b[0], d[0]}));
            const bool down = holdsCentre(std::min({a[1], b[1], d[1]}), std::max({a[1], b[1], d[1]}));
            if (!across || !down) {
                kept_[t] = 0;
                ++leftOut;
            }
        }
        if (leftOut) unseenLeftOut.fetch_add(leftOut, std::memory_order_relaxed);
    }

    const bool sharedCaps_;
    const VertexChannels* const channels_;
    std::vector<float> uv_;
    const float light_[3];
    const double eye_[3];
    const View view_;
    const unsigned width_, height_;
    std::vector<double> window_;
    std::vector<unsigned char> seen_;
    std::vector<double> facing_;
    std::vector<unsigned char> kept_;
    std::vector<uint32_t> slot_;
    NormalMaker normalMaker_;
    std::vector<float> normals_;
};

// Linear 0..255 to sRGB 0..255.
std::array<unsigned char, 256> srgbTable() {
    std::array<unsigned char, 256> table;
    for (int i = 0; i < 256; ++i) {
        const double l = i / 255.0;
        const double s = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
        table[static_cast<size_t>(i)] = static_cast<unsigned char>(std::lround(s * 255));
    }
    return table;
}

// An OSMesa context drawing into width * height pixels, cleared to the
// background; finish() reads them out as sRGB.
class Canvas {
public:
    // alpha: cleared to alpha 0 and read out as RGBA.
    Canvas(unsigned width, unsigned height, bool alpha = false) : width_(width), height_(height), alpha_(alpha) {}

    // False with the reason in why.
    bool open(std::string& why) {
        gl_ = openGl(why);
        if (!gl_) return false;
        const Gl& gl = *gl_;
        context_ = std::make_unique<Context>(Context{gl});
        context_->context = gl.OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
        if (!context_->context) {
            why = "OSMesa gives no OpenGL context";
            return false;
        }
        rgba_.resize(static_cast<size_t>(width_) * height_ * 4);
        return clear(why);
    }

    // Makes the context current again and clears the picture, for another.
    bool clear(std::string& why) {
        const Gl& gl = *gl_;
        if (!gl.OSMesaMakeCurrent(context_->context, rgba_.data(), GL_UNSIGNED_BYTE, static_cast<GLsizei>(width_),
                                  static_cast<GLsizei>(height_))) {
            GLint maxWidth = 0, maxHeight = 0;
            gl.OSMesaGetIntegerv(OSMESA_MAX_WIDTH, &maxWidth);
            gl.OSMesaGetIntegerv(OSMESA_MAX_HEIGHT, &maxHeight);
            why = "OSMesa cannot draw " + std::to_string(width_) + "x" + std::to_string(height_) + " pixels (at most " +
                  std::to_string(maxWidth) + "x" + std::to_string(maxHeight) + ")";
            return false;
        }
        gl.OSMesaPixelStore(OSMESA_Y_UP, 0);  // top row first, as PNG has it

        gl.glViewport(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_));
        gl.glDisable(GL_DITHER);
        if (alpha_)
            gl.glClearColor(0, 0, 0, 0);
        else
            gl.glClearColor(kBackground[0], kBackground[1], kBackground[2], 1.0f);
        gl.glClearDepth(1.0);
        gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        return true;
    }

    const Gl& gl() const { return *gl_; }
    bool sized(unsigned width, unsigned height) const { return width == width_ && height == height_; }

    // Sets up depth, smooth shading, the arrays and the camera of view,
    // with the light turned into the scene.
    void look(const View& view, float light[3]) {
        const Gl& gl = *gl_;
        gl.glEnable(GL_DEPTH_TEST);
        gl.glDepthFunc(GL_LESS);
        gl.glDisable(GL_CULL_FACE);
        gl.glShadeModel(GL_SMOOTH);
        setCamera(gl, view);
        lightDirection(view, kLight, light);
        gl.glEnableClientState(GL_VERTEX_ARRAY);
        gl.glEnableClientState(GL_COLOR_ARRAY);
    }

    bool finish(std::vector<unsigned char>& rgb, std::string& why) {
        const Gl& gl = *gl_;
        gl.glFinish();
        if (gl.glGetError() != GL_NO_ERROR) {
            why = "OpenGL failed drawing the preview";
            return false;
        }
        const std::array<unsigned char, 256> srgb = srgbTable();
        const size_t channelsOut = alpha_ ? 4 : 3;
        rgb.resize(static_cast<size_t>(width_) * height_ * channelsOut);
        for (size_t i = 0, n = static_cast<size_t>(width_) * height_; i < n; ++i) {
            for (size_t k = 0; k < 3; ++k) rgb[channelsOut * i + k] = srgb[rgba_[4 * i + k]];
            if (alpha_) rgb[4 * i + 3] = rgba_[4 * i + 3];
        }
        return true;
    }

private:
    unsigned width_, height_;
    bool alpha_;
    const Gl* gl_ = nullptr;
    std::unique_ptr<Context> context_;
    std::vector<unsigned char> rgba_;
};

// Draws es into width * height sRGB pixels, framed on the box frameMin..
// frameMax when given, else on the scene, or seen through fixedView when
// that is given; tubes with shared caps or flat ones; textured at the
// texture coordinates of channels when given; every mesh that goes out, or
// those of meshes. RGB on the background, or (alpha) RGBA with alpha 0
// where nothing is drawn. False with the reason in why.
bool draw(const ExportScene& es, const VertexChannels* channels, unsigned width, unsigned height, const float* frameMin,
          const float* frameMax, bool sharedCaps, std::vector<unsigned char>& rgb, std::string& why,
          const View* fixedView = nullptr, const std::vector<uint32_t>* meshes = nullptr, bool alpha = false) {
    const verdixhost::Scene& scene = es.scene();
    Canvas canvas(width, height, alpha);
    if (!canvas.open(why)) return false;
    const Gl& gl = canvas.gl();
    float min[3], max[3];
    if (es.bounds(min, max)) {
        const double aspect = double(width) / height;
        const View view = fixedView  ? *fixedView
                          : frameMin ? frameBox(frameMin, frameMax, aspect)
                                     : frame(es, min, max, aspect);
        float light[3];
        canvas.look(view, light);
        Textures textures;
        if (channels) {
            textures.bark = upload(gl, TextureKind::kBark);
            textures.leaf = upload(gl, TextureKind::kLeaf);
            gl.glEnable(GL_TEXTURE_2D);
            gl.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
            gl.glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        }
        double eye[3];
        eyePosition(view, eye);
        // Chunks are made on several threads and drawn here, in order.
        const std::vector<uint32_t> order = meshes ? *meshes : es.meshOrder(false);
        inOrder<Chunk>((order.size() + kChunkMeshes - 1) / kChunkMeshes, exportThreads(),
                       [&](size_t batch, Chunk& chunk) {
                           chunk.vertices.clear();
                           chunk.indices.clear();
                           chunk.leafIndices.clear();
                           ChunkMaker maker(light, eye, view, width, height, sharedCaps, channels);
                           const size_t end = std::min(order.size(), (batch + 1) * kChunkMeshes);
                           // At most every vertex and every triangle of the
                           // batch's meshes, before culling.
                           size_t vertices = 0, corners = 0;
                           for (size_t k = batch * kChunkMeshes; k < end; ++k) {
                               const MeshPlan& plan = es.plan(scene.meshes()[order[k]], 0, sharedCaps);
                               vertices += plan.vertexPoint.size();
                               corners += plan.triangles.size();
                           }
                           chunk.vertices.reserve(vertices);
                           chunk.indices.reserve(corners);
                           for (size_t k = batch * kChunkMeshes; k < end; ++k) {
                               const int material = es.materialOf(order[k]);
                               maker.add(es, order[k], es.materials()[size_t(material)].colour, chunk);
                           }
                       },
                       [&](const Chunk& chunk) { draw(gl, chunk, textures); });
        if (textures.bark) gl.glDeleteTextures(1, &textures.bark);
        if (textures.leaf) gl.glDeleteTextures(1, &textures.leaf);
    }
    return canvas.finish(rgb, why);
}

// Draws parts as draw() draws a scene, lit by their own normals.
bool drawParts(const std::vector<DrawnPart>& parts, unsigned width, unsigned height, const float frameMin[3],
               const float frameMax[3], std::vector<unsigned char>& rgb, std::string& why) {
    // One context for every tile of a size: llvmpipe compiles its shaders
    // for each new context, which would cost more than drawing a small plant.
    static std::unique_ptr<Canvas> kept;
    if (!kept || !kept->sized(width, height)) {
        kept = std::make_unique<Canvas>(width, height);
        if (!kept->open(why)) {
            kept.reset();
            return false;
        }
    } else if (!kept->clear(why)) {
        return false;
    }
    Canvas& canvas = *kept;
    const View view = frameBox(frameMin, frameMax, double(width) / height);
    float light[3];
    canvas.look(view, light);
    // Verdix's textures, when a part samples one, as draw() has them.
    Textures textures;
    for (const DrawnPart& part : parts)
        if (part.uvs && !textures.bark) {
            textures.bark = upload(canvas.gl(), TextureKind::kBark);
            textures.leaf = upload(canvas.gl(), TextureKind::kLeaf);
            canvas.gl().glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        }
    Chunk chunk;
    for (const DrawnPart& part : parts) {
        chunk.vertices.resize(part.vertices);
        for (size_t v = 0; v < part.vertices; ++v) {
            Vertex& out = chunk.vertices[v];
            std::memcpy(out.position, part.positions + 3 * v, sizeof out.position);
            const float* n = part.normals + 3 * v;
            float facing = n[0] * light[0] + n[1] * light[1] + n[2] * light[2];
            facing = part.twoSided ? std::fabs(facing) : std::max(0.0f, facing);
            const float shade = kAmbient + kDiffuse * facing;
            for (int k = 0; k < 3; ++k) out.colour[k] = toByte(part.colour[k] * shade);
            out.colour[3] = 255;
            if (part.uvs) std::memcpy(out.uv, part.uvs + 2 * v, sizeof out.uv);
        }
        if (!part.uvs) {
            chunk.indices.assign(part.indices, part.indices + part.indexCount);
            chunk.leafIndices.clear();
            draw(canvas.gl(), chunk, Textures());
            continue;
        }
        // Tubes' triangles take the bark, leaves' the leaf.
        const bool leaf = part.texture == TextureKind::kLeaf;
        (leaf ? chunk.leafIndices : chunk.indices).assign(part.indices, part.indices + part.indexCount);
        (leaf ? chunk.indices : chunk.leafIndices).clear();
        const Gl& gl = canvas.gl();
        gl.glEnable(GL_TEXTURE_2D);
        gl.glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        draw(gl, chunk, textures);
        gl.glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        gl.glDisable(GL_TEXTURE_2D);
    }
    if (textures.bark) canvas.gl().glDeleteTextures(1, &textures.bark);
    if (textures.leaf) canvas.gl().glDeleteTextures(1, &textures.leaf);
    return canvas.finish(rgb, why);
}

bool render(const ExportScene& es, const VertexChannels* channels, const std::string& path,
            const PreviewSettings& settings, std::string& error, ExportResult* result) {
    const unsigned width = settings.width, height = settings.height;
    if (width == 0 || height == 0) {
        error = "cannot write " + path + ": the preview has no pixels";
        return false;
    }
    if (result) {
        result->meshesWritten = es.exportedMeshes();
        result->nonFiniteMeshes = es.nonFiniteMeshes();
    }
    OutputFile out(path);
    if (!out.open(error)) return false;
    std::vector<unsigned char> rgb;
    std::string why;
    if (!draw(es, channels, width, height, nullptr, nullptr, settings.sharedCaps, rgb, why)) {
        error = "cannot write " + path + ": " + why;
        return false;
    }
    if (!encodePng(rgb.data(), width, height, out)) {
        error = "cannot write " + path + ": PNG encoding failed";
        return false;
    }
    return out.commit(error);
}

}  // namespace

bool renderPreview(const verdixhost::Scene& scene, const std::string& path, const PreviewSettings& settings,
                   std::string& error, ExportResult* result) {
    return writeGuarded(path, error, [&] {
        if (settings.textures) {
            // The texture coordinates need the plants.
            ExportSettings textured;
            const ExportModel model(scene, textured);
            return render(model.scene(), &model.channels(), path, settings, error, result);
        }
        const ExportScene es(scene);
        return render(es, nullptr, path, settings, error, result);
    });
}

bool renderPreview(const ExportModel& model, const std::string& path, const PreviewSettings& settings,
                   std::string& error, ExportResult* result) {
    return writeGuarded(path, error, [&] {
        return render(model.scene(), settings.textures ? &model.channels() : nullptr, path, settings, error, result);
    });
}

bool renderPreviewPixels(const verdixhost::Scene& scene, unsigned width, unsigned height, const float frameMin[3],
                         const float frameMax[3], std::vector<unsigned char>& rgb, std::string& error, bool sharedCaps,
                         bool textures) {
    if (width == 0 || height == 0) {
        error = "a picture of no pixels";
        return false;
    }
    return guarded(error, [&] {
        if (textures) {
            const ExportModel model(scene, ExportSettings());
            return draw(model.scene(), &model.channels(), width, height, frameMin, frameMax, sharedCaps, rgb, error);
        }
        const ExportScene es(scene);
        return draw(es, nullptr, width, height, frameMin, frameMax, sharedCaps, rgb, error);
    });
}

bool renderViewPixels(const ExportModel& model, const View& view, const std::vector<uint32_t>& meshes, unsigned width,
                      unsigned height, bool textures, std::vector<unsigned char>& rgba, std::string& error) {
    if (width == 0 || height == 0) {
        error = "a picture of no pixels";
        return false;
    }
    return guarded(error, [&] {
        return draw(model.scene(), textures ? &model.channels() : nullptr, width, height, nullptr, nullptr, false, rgba,
                    error, &view, &meshes, true);
    });
}

bool renderPartsPixels(const std::vector<DrawnPart>& parts, unsigned width, unsigned height, const float frameMin[3],
                       const float frameMax[3], std::vector<unsigned char>& rgb, std::string& error) {
    if (width == 0 || height == 0) {
        error = "a picture of no pixels";
        return false;
    }
    return guarded(error, [&] { return drawParts(parts, width, height, frameMin, frameMax, rgb, error); });
}

bool leaveOutUnseenTriangles(bool leaveOut) { return leaveOutUnseenSetting.exchange(leaveOut); }
uint64_t unseenTrianglesLeftOut() { return unseenLeftOut.load(); }

}  // namespace verdixcli
