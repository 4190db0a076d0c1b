#pragma once
// The images of the .glb files an HTML sheet holds, each held once: the
// siblings of a family share their textures, and a page of sixteen would
// otherwise carry sixteen copies of them.
#include <string>
#include <vector>

namespace verdixcli {

class SheetImages {
public:
    // The .glb with the images its buffer holds taken out: each image then
    // names its bytes by a URI, "verdix-image-N.png" (or .jpg), N its place
    // in images() from 1, an image met before in any file the one it had.
    // The buffer's other data keeps its bytes and order, moved up over the
    // images' places; the views and the buffer's length follow. A file that
    // does not read as binary glTF, or whose images share bytes with
    // anything else in the buffer, comes back as it was.
    std::string takeImages(const std::string& glb);

    struct Image {
        std::string uri;
        std::string mimeType;
        std::string bytes;
    };
    const std::vector<Image>& images() const { return images_; }

private:
    std::vector<Image> images_;
};

}  // namespace verdixcli
