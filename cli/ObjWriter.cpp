// An "o" object per material (or per scene mesh with keepNodes) with its
// "usemtl". Each mesh writes its points (v), the normals of its vertices
// (vn, see ExportGeometry.h) and its faces cut into triangles, each corner
// as point//normal; indices count from the start of the file.
#include "ObjWriter.h"

#include "ExportOutput.h"

#include <charconv>
#include <cstdint>

namespace verdixcli {

using verdixhost::MeshNode;

namespace {

// Material names as OBJ and MTL read them: one word.
std::vector<std::string> materialNames(const std::vector<ExportMaterial>& materials) {
    std::vector<std::string> names;
    for (const ExportMaterial& m : materials) {
        std::string name = m.name.empty() ? std::string("material") : m.name;
        for (char& c : name)
            if (static_cast<unsigned char>(c) <= ' ' || c == '#') c = '_';
        std::string unique = name;
        for (unsigned k = 1;; ++k) {
            bool taken = false;
            for (const std::string& n : names) taken = taken || n == unique;
            if (!taken) break;
            unique = name + "_" + std::to_string(k);
        }
        names.push_back(unique);
    }
    return names;
}

// Formats text lines straight into the output's buffer.
class Lines {
public:
    explicit Lines(OutputFile& out) : out_(out) {}
    // Starts a line of at most kLongestLine bytes.
    Lines& begin() {
        at_ = out_.space(kLongestLine);
        start_ = at_;
        return *this;
    }
    Lines& text(const char* s) {
        while (*s) *at_++ = *s++;
        return *this;
    }
    Lines& put(char c) {
        *at_++ = c;
        return *this;
    }
    Lines& number(float v) {
        at_ = std::to_chars(at_, at_ + 32, v).ptr;
        return *this;
    }
    // Fewer digits where the reader normalizes anyway.
    Lines& shortNumber(float v) {
        at_ = std::to_chars(at_, at_ + 32, v, std::chars_format::general, 6).ptr;
        return *this;
    }
    Lines& index(uint64_t v) {
        at_ = std::to_chars(at_, at_ + 24, v).ptr;
        return *this;
    }
    void end() {
        *at_++ = '\n';
        out_.advance(static_cast<size_t>(at_ - start_));
    }
    // A line of any length.
    void line(const std::string& text) {
        out_.write(text);
        out_.put('\n');
    }

    static constexpr size_t kLongestLine = 256;

private:
    OutputFile& out_;
    char* at_ = nullptr;
    char* start_ = nullptr;
};

class MeshLines {
public:
    MeshLines(const ExportScene& es, Lines& lines) : es_(es), lines_(lines) {}

    void write(const MeshNode& mesh) {
        const MeshPlan& plan = es_.plan(mesh);
        const float* xyz = es_.scene().points(mesh);
        for (uint32_t p : plan.usedPoints) {
            const float* v = xyz + 3 * static_cast<size_t>(p);
            lines_.begin().text("v ").number(v[0]).put(' ').number(v[1]).put(' ').number(v[2]).end();
        }
        normalMaker_.compute(plan, xyz, normals_);
        for (size_t v = 0; v < plan.vertexPoint.size(); ++v) {
            const float* n = &normals_[3 * v];
            lines_.begin().text("vn ").shortNumber(n[0]).put(' ').shortNumber(n[1]).put(' ').shortNumber(n[2]).end();
        }
        for (size_t t = 0; t < plan.triangles.size(); t += 3) {
            lines_.begin().put('f');
            for (size_t k = 0; k < 3; ++k) {
                const uint32_t v = plan.triangles[t + k];
                lines_.put(' ').index(points_ + 1 + plan.vertexSlot[v]).text("//").index(vertices_ + 1 + v);
            }
            lines_.end();
        }
        points_ += plan.usedPoints.size();
        vertices_ += plan.vertexPoint.size();
    }

private:
    const ExportScene& es_;
    Lines& lines_;
    NormalMaker normalMaker_;
    std::vector<float> normals_;
    uint64_t points_ = 0;
    uint64_t vertices_ = 0;
};

}  // namespace

bool writeObj(const ExportScene& es, const std::string& path, bool keepNodes, std::string& error) {
    const std::string mtlPath = withoutExtension(path) + ".mtl";
    const std::vector<std::string> names = materialNames(es.materials());

    // The .obj first, so that an unwritable place is reported by its name.
    OutputFile obj(path);
    if (!obj.open(error)) return false;
    OutputFile mtl(mtlPath);
    if (!mtl.open(error)) return false;
    {
        Lines lines(mtl);
        lines.line("# Verdix materials");
        for (size_t i = 0; i < names.size(); ++i) {
            const ExportMaterial& m = es.materials()[i];
            lines.line("\nnewmtl " + names[i]);
            lines.line("Ka 0 0 0");
            lines.begin().text("Kd ").number(m.colour.r).put(' ').number(m.colour.g).put(' ').number(m.colour.b).end();
            lines.line(m.shiny ? "Ks 0.25 0.25 0.25\nNs 32\nillum 2" : "Ks 0 0 0\nillum 1");
            lines.line("d 1");
        }
    }

    Lines lines(obj);
    lines.line("# Verdix plant");
    lines.line("mtllib " + fileName(mtlPath));
    MeshLines meshLines(es, lines);
    const auto& meshes = es.scene().meshes();
    if (keepNodes) {
        for (size_t i = 0; i < meshes.size(); ++i) {
            const int material = es.materialOf(i);
            if (material < 0) continue;
            lines.line("o " + verdixhost::Scene::transformName(meshes[i]));
            lines.line("usemtl " + names[static_cast<size_t>(material)]);
            meshLines.write(meshes[i]);
        }
    } else {
        for (size_t m = 0; m < names.size(); ++m) {
            lines.line("o " + names[m]);
            lines.line("usemtl " + names[m]);
            for (uint32_t i : es.materials()[m].meshes) meshLines.write(meshes[i]);
        }
    }
    // Both complete before either replaces a file.
    if (!mtl.close(error) || !obj.close(error)) return false;
    return mtl.commit(error) && obj.commit(error);
}

}  // namespace verdixcli
