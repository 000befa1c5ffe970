/*
 * Derives the engine's file paths by joining fixed names to one data folder: "data" gives
 * data\assets, while an empty folder gives the bare name, without a leading backslash that would
 * point at the drive's root.
 */
#include "engine_project.h"

namespace {

constexpr char kAssetFolder[] = "assets";
constexpr char kIcuDataFile[] = "icudtl.dat";
constexpr char kModuleLibrary[] = "app.so";

std::string inFolder(const std::string& folder, const char* name) {
    if (folder.empty())
        return name;
    return folder + '\\' + name;
}

} // namespace

EngineProject::EngineProject(const std::string& dataFolder)
    : assetsPath_(inFolder(dataFolder, kAssetFolder)), icuDataPath_(inFolder(dataFolder, kIcuDataFile)),
      moduleLibraryPath_(inFolder(dataFolder, kModuleLibrary)) {}
