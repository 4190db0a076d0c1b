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

class Lines {
public:
    explicit Lines(OutputFile& out) : out_(out) {}
    Lines& text(const char* s) {
        while (*s) out_.put(*s++);
        return *this;
    }
    Lines& text(const std::string& s) {
        out_.write(s);
        return *this;
    }
    Lines& number(float v) {
        char buffer[32];
        auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
        out_.write(buffer, static_cast<size_t>(r.ptr - buffer));
        return *this;
    }
    // Fewer digits where the reader normalizes anyway.
    Lines& shortNumber(float v) {
        char buffer[32];
        auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 6);
        out_.write(buffer, static_cast<size_t>(r.ptr - buffer));
        return *this;
    }
    Lines& index(uint64_t v) {
        char buffer[24];
        auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
        out_.write(buffer, static_cast<size_t>(r.ptr - buffer));
        return *this;
    }
    Lines& put(char c) {
        out_.put(c);
        return *this;
    }

private:
    OutputFile& out_;
};

class MeshLines {
public:
    MeshLines(const ExportScene& es, Lines& lines) : es_(es), lines_(lines) {}

    void write(const MeshNode& mesh) {
        const MeshPlan& plan = es_.plan(mesh);
        const float* xyz = es_.scene().points(mesh);
        for (uint32_t p : plan.usedPoints) {
            const float* v = xyz + 3 * static_cast<size_t>(p);
            lines_.text("v ").number(v[0]).put(' ').number(v[1]).put(' ').number(v[2]).put('\n');
        }
        normalMaker_.compute(plan, es_.topology(mesh), xyz, normals_);
        for (size_t v = 0; v < plan.vertexPoint.size(); ++v) {
            const float* n = &normals_[3 * v];
            lines_.text("vn ").shortNumber(n[0]).put(' ').shortNumber(n[1]).put(' ').shortNumber(n[2]).put('\n');
        }
        for (size_t t = 0; t < plan.triangles.size(); t += 3) {
            lines_.put('f');
            for (size_t k = 0; k < 3; ++k) {
                const uint32_t v = plan.triangles[t + k];
                lines_.put(' ').index(points_ + 1 + plan.vertexSlot[v]).text("//").index(vertices_ + 1 + v);
            }
            lines_.put('\n');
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

    OutputFile mtl(mtlPath);
    if (!mtl.open(error)) return false;
    {
        Lines lines(mtl);
        lines.text("# Verdix materials\n");
        for (size_t i = 0; i < names.size(); ++i) {
            const ExportMaterial& m = es.materials()[i];
            lines.text("\nnewmtl ").text(names[i]).put('\n');
            lines.text("Ka 0 0 0\n");
            lines.text("Kd ").number(m.colour.r).put(' ').number(m.colour.g).put(' ').number(m.colour.b).put('\n');
            lines.text(m.shiny ? "Ks 0.25 0.25 0.25\nNs 32\nillum 2\n" : "Ks 0 0 0\nillum 1\n");
            lines.text("d 1\n");
        }
    }

    OutputFile obj(path);
    if (!obj.open(error)) return false;
    Lines lines(obj);
    lines.text("# Verdix plant\nmtllib ").text(fileName(mtlPath)).put('\n');
    MeshLines meshLines(es, lines);
    const auto& meshes = es.scene().meshes();
    if (keepNodes) {
        for (size_t i = 0; i < meshes.size(); ++i) {
            const int material = es.materialOf(i);
            if (material < 0) continue;
            lines.text("o ").text(verdixhost::Scene::transformName(meshes[i])).put('\n');
            lines.text("usemtl ").text(names[static_cast<size_t>(material)]).put('\n');
            meshLines.write(meshes[i]);
        }
    } else {
        for (size_t m = 0; m < names.size(); ++m) {
            lines.text("o ").text(names[m]).put('\n');
            lines.text("usemtl ").text(names[m]).put('\n');
            for (uint32_t i : es.materials()[m].meshes) meshLines.write(meshes[i]);
        }
    }
    if (!mtl.commit(error)) return false;
    return obj.commit(error);
}

}  // namespace verdixcli
