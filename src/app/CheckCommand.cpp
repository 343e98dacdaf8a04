/*
 * Checks scene and template JSON files and turns the outcome into an exit code. The files come
 * from the arguments or, when there are none, from the two asset folders. Each goes through a
 * loader with checkDesign attached, and its problems are printed and counted as warnings or
 * errors. One registry, filled before the first install, serves the whole run. Warnings alone
 * leave the exit code at 0.
 */
#include "app/Commands.hpp"
#include "app/DesignCheck.hpp"
#include "app/Game.hpp"

#include "platform/core/Engine.hpp"
#include "platform/scene/SceneLoader.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace hr {

int runCheck(const std::vector<std::string>& paths) {
    const std::filesystem::path assets = Game::defaultAssetDir();
    std::vector<std::filesystem::path> files;
    if (paths.empty()) {
        for (const char* sub : {"scenes", "templates"}) {
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(assets / sub, ec))
                if (e.path().extension() == ".json") files.push_back(e.path());
            // A folder that cannot be opened gives an empty loop, so the failure shows only here.
            if (ec) {
                std::cerr << (assets / sub).string() << ": cannot list the folder (" << ec.message() << ")\n";
                return 1;
            }
        }
        // Directory order is unspecified; sorting keeps the report the same from run to run.
        std::sort(files.begin(), files.end());
    } else {
        for (const auto& p : paths) {
            std::error_code ec;
            if (std::filesystem::is_directory(p, ec)) {
                for (const auto& e : std::filesystem::recursive_directory_iterator(p, ec))
                    if (e.path().extension() == ".json") files.push_back(e.path());
            } else {
                // Anything that is not a folder goes to the loader as given, whatever its
                // extension.
                files.emplace_back(p);
            }
        }
    }
    ComponentRegistry registry;
    registerAllComponents(registry);
    int errors = 0, warnings = 0;
    std::string sceneError;
    // Only the default run checks the level numbering. A gap counts as one error, and the files
    // are still checked one by one.
    if (paths.empty() && Game::findScenes(assets, sceneError).empty()) {
        std::cout << sceneError << "\n";
        ++errors;
    }
    for (const auto& file : files) {
        // A scratch engine per file: nothing of one file's load can leak into the next.
        Engine scratch;
        registry.install(scratch.scene());
        SceneLoader loader(registry, assets / "templates");
        loader.setDesignCheck(checkDesign);
        // The game loads every level from a scenes folder as a scene: one there is never taken for a
        // template.
        const bool inScenes = file.parent_path().filename() == "scenes";
        for (const LoadProblem& p : loader.check(scratch.scene(), file, inScenes)) {
            std::cout << p.text() << "\n";
            (p.warning ? warnings : errors)++;
        }
    }
    std::cout << "check: " << files.size() << " files, " << errors << " errors, " << warnings
              << " warnings\n";
    return errors > 0 ? 1 : 0;
}

} // namespace hr
