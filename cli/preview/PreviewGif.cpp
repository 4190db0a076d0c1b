/*
 * Encodes equally sized RGB frames as an endlessly looping animated GIF. The input is checked
 * before the output is opened; giflib then sends its bytes through a callback into an OutputFile,
 * first the screen and loop block, then each frame with its own palette. The output is committed
 * only after giflib has closed without error, and every earlier failure returns false with a
 * reason in error.
 */
#include "preview/PreviewGif.h"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "output/OutputFile.h"

namespace verdixcli {

namespace {
// giflib passes back as UserData the OutputFile pointer that was given to EGifOpen.
int toFile(GifFileType* gif, const GifByteType* data, int size) {
    static_cast<OutputFile*>(gif->UserData)->write(data, static_cast<std::size_t>(size));
    return size;
}

// Closes the encoder on early returns; its error code is dropped because the failure that led
// there is already reported.
struct CloseGif {
    void operator()(GifFileType* gif) const {
        int error = 0;
        EGifCloseFile(gif, &error);
    }
};
struct FreeMap {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
}  // namespace

bool writeGif(const std::vector<std::vector<unsigned char>>& frames, unsigned width, unsigned height, float fps,
              const std::string& path, std::string& error) {
    // Widened before multiplying, so the product is not computed in unsigned.
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    // GIF stores width and height in 16 bits each, hence 65535.
    if (frames.empty() || width == 0 || height == 0 || width > 65535 || height > 65535) {
        error = "cannot write " + path + ": no frames, or a size a GIF cannot hold";
        return false;
    }
    for (const auto& frame : frames)
        if (frame.size() != 3 * pixels) {
            error = "cannot write " + path + ": a frame is not " + std::to_string(width) + "x" +
                    std::to_string(height) + " RGB pixels";
            return false;
        }
    OutputFile out(path);
    if (!out.open(error)) return false;
    int code = 0;
    // Declared after out, so it is destroyed first: closing may still write through toFile.
    std::unique_ptr<GifFileType, CloseGif> gif(EGifOpen(&out, toFile, &code));
    // Without a gif handle the reason is in code, otherwise in the handle.
    auto failed = [&](const char* what) {
        error = "cannot write " + path + ": " + what + " (" + GifErrorString(gif ? gif->Error : code) + ")";
        return false;
    };
    if (!gif) return failed("giflib would not start");
    EGifSetGifVersion(gif.get(), true);
    if (EGifPutScreenDesc(gif.get(), static_cast<int>(width), static_cast<int>(height), 8, 0, nullptr) != GIF_OK)
        return failed("the screen");
    // Loop for ever (the NETSCAPE2.0 application block).
    static const GifByteType loop[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif.get(), APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(gif.get(), 11, "NETSCAPE2.0") != GIF_OK ||
        EGifPutExtensionBlock(gif.get(), 3, loop) != GIF_OK || EGifPutExtensionTrailer(gif.get()) != GIF_OK)
        return failed("the loop block");
    // 30 fps gives 3.33, rounded to 3; 1000 fps gives 0, raised to 1.
    const int delay = std::max(1, static_cast<int>(std::lround(100.0 / fps)));  // hundredths of a second
    std::vector<GifByteType> red(pixels), green(pixels), blue(pixels), indices(pixels);
    for (const auto& frame : frames) {
        for (std::size_t i = 0; i < pixels; ++i) {
            red[i] = frame[3 * i];
            green[i] = frame[3 * i + 1];
            blue[i] = frame[3 * i + 2];
        }
        // Set anew for each frame, as GifQuantizeBuffer writes back the number of colours it used.
        int colours = 256;
        std::unique_ptr<ColorMapObject, FreeMap> map(GifMakeMapObject(256, nullptr));
        if (!map || GifQuantizeBuffer(width, height, &colours, red.data(), green.data(), blue.data(), indices.data(),
                                      map->Colors) != GIF_OK)
            return failed("choosing a frame's colours");
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSE_BACKGROUND;
        control.DelayTime = delay;
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType extension[4];
        const std::size_t length = EGifGCBToExtension(&control, extension);
        if (EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) != GIF_OK ||
            EGifPutImageDesc(gif.get(), 0, 0, static_cast<int>(width), static_cast<int>(height), false, map.get()) !=
                GIF_OK)
            return failed("a frame");
        for (unsigned row = 0; row < height; ++row)
            if (EGifPutLine(gif.get(), indices.data() + static_cast<std::size_t>(row) * width,
                            static_cast<int>(width)) != GIF_OK)
                return failed("a frame's pixels");
    }
    int closing = 0;
    // Released first so that CloseGif cannot close it again; the close error arrives in closing,
    // not through the handle.
    GifFileType* raw = gif.release();
    if (EGifCloseFile(raw, &closing) != GIF_OK) {
        error = "cannot write " + path + ": " + GifErrorString(closing);
        return false;
    }
    return out.commit(error);
}

}  // namespace verdixcli
