#pragma once

#include "platform/core/ComponentRegistry.hpp"
#include "platform/core/TemplateRef.hpp"
#include "platform/scene/JsonReader.hpp"
#include "platform/scene/LoadProblem.hpp"
#include "platform/scene/TextFile.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hr {

class JsonPlace;
class Node;
class Scene;

/// Reads scene files (`{"nodes": [...]}`) and template files (one node each) into the scene.
/// A load either succeeds whole or leaves nothing of itself behind; every problem is reported with
/// the file, the JSON pointer and what was expected.
class SceneLoader {
public:
    SceneLoader(const ComponentRegistry& registry, std::filesystem::path templateDir);

    /// Builds the scene file's nodes as staged trees (nothing runs yet). On success `roots` holds them in
    /// file order and `prototypes` the templates they use; on failure both are freed and problems listed.
    bool stage(Scene& scene, const std::filesystem::path& file, std::vector<Node*>& roots,
               std::vector<LoadProblem>& problems);
    /// Same, from text (tests, fuzzing); `fileLabel` names it in problems.
    bool stageText(Scene& scene, std::string_view text, const std::string& fileLabel,
                   std::vector<Node*>& roots, std::vector<LoadProblem>& problems);
    /// Replaces the live scene by a staged one: unloads what is not persistent (templates whose files
    /// changed included; the others are kept for the next load), then makes the roots live in file order,
    /// running their awake/onEnable.
    void commit(Scene& scene, const std::vector<Node*>& roots);
    /// Stages a scene file, commits it on success; on failure the running scene is left as it was.
    bool load(Scene& scene, const std::filesystem::path& file, std::vector<LoadProblem>& problems);
    /// The files the last stage() (or load()) read or tried to read, each once: the scene file first, then
    /// every template file its nodes were built from, directly or through other templates. After a failed
    /// stage a template file that is missing or broken is among them, so a watcher sees it appear or mended.
    /// Valid until the next stage; noting them allocates nothing once a load has listed as many before.
    std::span<const std::filesystem::path> stagedFiles() const { return {filesRead.data(), filesReadCount}; }

    /// Checks a scene file (`{"nodes": ...}`) or a template file (a node object) without changing anything;
    /// with `asScene` the file is held to what a scene needs, as the game loads it, even without "nodes".
    std::vector<LoadProblem> check(Scene& scratch, const std::filesystem::path& file, bool asScene = false);

    /// The prototype of a template, loading its file on first use. Empty with problems if it cannot be had.
    TemplateRef templateNamed(Scene& scene, std::string_view name, std::vector<LoadProblem>& problems);

    /// Level designers' extra checks, run by `check` after a file stages cleanly (warnings only);
    /// `isScene` tells a scene file from a template file.
    using DesignCheck =
        std::function<void(const std::string& file, bool isScene, const std::vector<Node*>& roots,
                           std::vector<LoadProblem>& problems)>;
    void setDesignCheck(DesignCheck check) { designCheck = std::move(check); }

    /// Places nodes along a level's path: called with the path node, distance, lateral offset and height;
    /// returns the world position and writes the rotation that faces along the path.
    using Placement = std::function<bool(Node& path, float distance, float lateral, float height,
                                         glm::vec3& pos, glm::quat& rot)>;

    /// Deepest bracket nesting a scene or template file may have.
    static constexpr int kMaxJsonDepth = JsonReader::kMaxDepth;
    /// Deepest node tree a file may build, template copies included (a root is level 1).
    static constexpr int kMaxNodeDepth = 32;
    /// Largest file read, in bytes (16 MiB).
    static constexpr std::uintmax_t kMaxFileBytes = TextFile::kMaxBytes;

private:
    struct Context;
    bool stageJson(Scene& scene, const nlohmann::json& doc, const std::string& fileLabel,
                   std::vector<Node*>& roots, std::vector<LoadProblem>& problems);
    Node* buildNode(Scene& scene, const nlohmann::json& j, const JsonPlace& at, Context& ctx, int depth);
    // The node a node object starts from: a copy of its "template", or else a new empty one.
    Node& instantiate(Scene& scene, const nlohmann::json& j, const JsonPlace& at, Context& ctx, int depth);
    void buildChildren(Scene& scene, Node& node, const nlohmann::json& j, const JsonPlace& at, Context& ctx,
                       int depth);
    void applyComponents(Scene& scene, Node& node, const nlohmann::json& list, const JsonPlace& at,
                         Context& ctx);
    // The component of the entry's type (`type`) the node has (from a template copy) or is given; null with
    // a problem when the entry names no type, an unknown one, or one already given on this node.
    Component* componentFor(Node& node, const nlohmann::json& entry, const JsonPlace& at,
                            std::vector<const Component*>& given, const ComponentType*& type, Context& ctx);
    void applyField(Scene& scene, Component& c, const FieldInfo& field, const nlohmann::json& value,
                    const JsonPlace& at, Node& node, Context& ctx);
    void applyTemplateField(Scene& scene, const nlohmann::json& value, const JsonPlace& at, TemplateRef& out,
                            Context& ctx);
    void resolveReferences(Context& ctx);
    void freeStaged(Scene& scene, Context& ctx);
    // Both leave `reason` (for the place that names the template) when no template can be had; problems
    // inside the template's own file go to `problems`.
    TemplateRef findTemplate(Scene& scene, std::string_view name, std::vector<LoadProblem>& problems,
                             std::string& reason);
    TemplateRef buildTemplate(Scene& scene, const std::string& name, const std::string& fileLabel,
                              const nlohmann::json& doc, std::vector<LoadProblem>& problems,
                              std::string& reason);
    TemplateRef templateFailed(const std::string& name, const std::string& fileLabel, std::string& reason);
    // The parsed file, from the cache while its text is unchanged. Null with `readError` set when the file
    // cannot be read, or with its problems listed when it is not JSON.
    std::shared_ptr<const nlohmann::json>
    document(const std::filesystem::path& file, std::vector<LoadProblem>& problems, std::string& readError);

    // Parsed files kept across loads: a level reloads the same scene and the same templates many times.
    struct CachedDocument {
        std::string text;
        std::shared_ptr<const nlohmann::json> doc;
    };
    static constexpr std::uintmax_t kMaxCachedBytes = 64u
                                                      << 20; // of file text; the cache starts over past it

    const ComponentRegistry& registry;
    std::filesystem::path templateDir;
    // Built templates, kept across loads of the scene they were built in while every file they were made
    // from (their own and those of the templates they use) still reads the same.
    struct Source {
        std::string path;
        std::shared_ptr<const nlohmann::json> doc;
    };
    struct CachedTemplate {
        NodeRef prototype;
        std::filesystem::path::string_type dir; // the templates folder it was built from
        std::vector<Source> sources;
        std::uint64_t checkedInStage = 0;
    };
    bool stillCurrent(CachedTemplate& cached);
    void noteFileRead(const std::filesystem::path& file);
    static void addSources(std::vector<Source>& to, const std::vector<Source>& from);
    void startStage(Scene& scene);
    std::unordered_map<std::string, CachedTemplate> templateCache; // by name
    const Scene* cacheScene = nullptr;
    std::uint64_t stageCount = 0;
    std::unordered_map<std::string, std::shared_ptr<const nlohmann::json>> checkedFiles; // in this stage
    std::vector<std::vector<Source>*> buildingSources; // of the templates being built, innermost last
    std::unordered_map<std::string, std::string> failedTemplates; // name -> reason, so each is reported once
    std::unordered_map<std::string, CachedDocument> documents;    // by path
    std::uintmax_t cachedBytes = 0;
    std::vector<std::string> loadingTemplates;
    // Since the last stage() began: the first filesReadCount entries (the rest keep their storage for the
    // next).
    std::vector<std::filesystem::path> filesRead;
    std::size_t filesReadCount = 0;
    std::vector<NodeRef> newPrototypes;
    DesignCheck designCheck;
    Placement placement;
    JsonReader reader; // keeps its buffers from one file to the next
};

} // namespace hr
