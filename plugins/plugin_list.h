// The ten plugin libraries, in the order the hosts register them (alphabetical by registrar name).
#pragma once

#include "toolkit/engine_api.h"

#if defined(_WIN32)
// Makes the linker list the symbol in the library's export table; without it a host could neither
// link to the function nor look it up by name.
#define PLUGIN_EXPORT __declspec(dllexport)
#else
// Keeps the symbol visible even when the library is built with hidden visibility as its default.
#define PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// C linkage keeps each symbol name exactly as written here. A plugin source must include this
// header before it defines its function, or the definition gets a C++ mangled name that no host
// finds.
PLUGIN_EXPORT void EmojiPanelRegisterWithRegistrar(EnginePluginRegistrarRef registrar);
PLUGIN_EXPORT void FrameThumbnailsRegisterWithRegistrar(EnginePluginRegistrarRef registrar);
PLUGIN_EXPORT void GallerySaverRegisterWithRegistrar(EnginePluginRegistrarRef registrar);
PLUGIN_EXPORT void OpenFileDialogRegisterWithRegistrar(EnginePluginRegistrarRef registrar);
PLUGIN_EXPORT void PreviewThumbnailerRegisterWithRegistrar(EnginePluginRegistrarRef registrar);
PLUGIN_EXPORT void RtcPeerRegisterWithRegistrar(EnginePluginRegistrarRef registrar);
PLUGIN_EXPORT void VideoLibsRegisterWithRegistrar(EnginePluginRegistrarRef registrar);
PLUGIN_EXPORT void VideoOutputRegisterWithRegistrar(EnginePluginRegistrarRef registrar);
PLUGIN_EXPORT void WindowClipboardImageRegisterWithRegistrar(EnginePluginRegistrarRef registrar);
PLUGIN_EXPORT void WindowUrlLauncherRegisterWithRegistrar(EnginePluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// Expands X once for each row, with the name as a string and the function as a bare identifier.
// Nothing separates the rows, so X brings its own comma or semicolon: X(name, fn) defined as
// {name, fn}, builds an array. A new plugin needs a row here and a declaration above.
#define VESK_PLUGIN_TABLE(X)                                                                               \
    X("emoji_panel", EmojiPanelRegisterWithRegistrar)                                                        \
    X("frame_thumbnails", FrameThumbnailsRegisterWithRegistrar)                                              \
    X("gallery_saver", GallerySaverRegisterWithRegistrar)                                                    \
    X("open_file_dialog", OpenFileDialogRegisterWithRegistrar)                                               \
    X("preview_thumbnailer", PreviewThumbnailerRegisterWithRegistrar)                                        \
    X("rtc_peer", RtcPeerRegisterWithRegistrar)                                                              \
    X("video_libs", VideoLibsRegisterWithRegistrar)                                                          \
    X("video_output", VideoOutputRegisterWithRegistrar)                                                      \
    X("window_clipboard_image", WindowClipboardImageRegisterWithRegistrar)                                   \
    X("window_url_launcher", WindowUrlLauncherRegisterWithRegistrar)
#endif
