// What the host tells the engine at start: where its files are and the module's arguments.
#pragma once

#include <string>
#include <vector>

class EngineProject {
public:
    // dataFolder is relative to the executable's folder unless absolute; the engine resolves it.
    explicit EngineProject(const std::string& dataFolder);

    const std::string& assetsPath() const { return assetsPath_; }
    const std::string& icuDataPath() const { return icuDataPath_; }
    const std::string& moduleLibraryPath() const { return moduleLibraryPath_; }

    // UTF-8 arguments for the module's entry point, without the program name.
    const std::vector<std::string>& entryPointArguments() const { return entryPointArguments_; }
    void setEntryPointArguments(std::vector<std::string> arguments) {
        entryPointArguments_ = std::move(arguments);
    }

private:
    std::string assetsPath_;
    std::string icuDataPath_;
    std::string moduleLibraryPath_;
    std::vector<std::string> entryPointArguments_;
};
