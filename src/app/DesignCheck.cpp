/*
 * Looks for design mistakes in a scene or template that has been loaded and adds them to the
 * problem list as warnings. checkDesign walks every root once: what shows on a node alone (a count
 * of 0 or less, empty outfit arrays, links left out) is reported on the spot, while players,
 * finishes, chests, hourglasses and obstacles are collected. Only a scene with a GameController
 * goes on to the level checks, which need the whole tree. The last of these sample the player's
 * path and use onPath to turn world positions into distances along it, so that what comes before
 * what can be compared.
 */
#include "app/DesignCheck.hpp"

#include "app/PathSamples.hpp"

#include "game/GameController.hpp"
#include "player/AdultPlayerController.hpp"
#include "player/BabyPlayerController.hpp"
#include "player/TeenPlayerController.hpp"
#include "track/BonusPanelController.hpp"
#include "track/ChestController.hpp"
#include "track/CoinController.hpp"
#include "track/ObstacleController.hpp"
#include "ui/ButtonHandler.hpp"
#include "ui/LevelSliderController.hpp"
#include "ui/SettingsPanelController.hpp"
#include "ui/StartPanelController.hpp"

#include "platform/core/Log.hpp"
#include "platform/core/Node.hpp"
#include "platform/motion/PathFollower.hpp"
#include "platform/motion/Spline.hpp"

#include <algorithm>
#include <cmath>

namespace hr {

namespace {

// Climbs from the node to its root and puts each parent's name in front, so a node Rock under
// Props under Level gives Level/Props/Rock. The quoting is done once, around the finished path.
std::string pathOf(const Node& n) {
    std::string out = n.name().empty() ? "(unnamed)" : n.name();
    for (const Node* p = n.parent(); p; p = p->parent())
        out = (p->name().empty() ? "(unnamed)" : p->name()) + "/" + out;
    return quotedText(out);
}

// Visits a node before its children, and children in their stored order. That order decides which
// player or finish counts as the first and which as the second in the level checks.
template <class Visit> void walk(Node& n, const Visit& visit) {
    visit(n);
    for (Node* c : n.children())
        walk(*c, visit);
}

// An empty pointer means that the problem belongs to the file as a whole, or that the message
// names the node itself.
void warn(std::vector<LoadProblem>& problems, const std::string& file, std::string message,
          std::string pointer = "") {
    problems.push_back({file, std::move(pointer), std::move(message), true});
}

// A node found in the file, with the JSON pointer of the entry it was built from (its root's entry when it
// comes from a template or a child list).
struct Placed {
    // Borrowed from the loaded tree, so a Placed is valid only as long as the roots given to
    // checkDesign are.
    const Node* node;
    std::string pointer;
};

// A link the game follows when it needs it: left out, the game goes on without what it is for.
struct Link {
    const char* field;
    // Worked out when the table is built: a link's handle is turned into a plain yes or no, so one
    // table type serves links of different kinds.
    bool set;
    const char* without; // what a run then lacks
};

// Every link the game's components take from scene files (outfits aside, checked on their own).
void checkGameLinks(std::vector<LoadProblem>& problems, const std::string& file, const Node& n) {
    // Gives one warning for each unset link, so a node lacking two gets two. No JSON pointer goes
    // with them; the node's path in the text is what locates it. A coin without its effect reads
    // as: coin, path, "has no collectEffect: it is taken without an effect".
    auto links = [&](const char* owner, std::initializer_list<Link> list) {
        for (const Link& link : list)
            if (!link.set)
                warn(problems, file,
                     std::string(owner) + " " + pathOf(n) + " has no " + link.field + ": " + link.without);
    };
    constexpr const char* kFlow = "a drained obstacle shows no time flowing";
    constexpr const char* kClothes = "an outfit changes without an effect";
    // The tests are independent rather than an else chain, because one node may carry several of
    // these components and each has links of its own.
    if (auto* gc = n.getComponent<GameController>())
        links("player",
              {{"collectEffect", bool(gc->collectEffect), "an hourglass is taken without an effect"},
               {"formChangeEffect", bool(gc->formChangeEffect), "the bodies switch without an effect"}});
    if (auto* b = n.getComponent<BabyPlayerController>())
        links("baby body", {{"timeFlow", bool(b->timeFlow), kFlow},
                            {"changeClothesEffect", bool(b->changeClothesEffect), kClothes}});
    if (auto* t = n.getComponent<TeenPlayerController>())
        links("teen body", {{"timeFlow", bool(t->timeFlow), kFlow},
                            {"changeClothesEffect", bool(t->changeClothesEffect), kClothes}});
    if (auto* a = n.getComponent<AdultPlayerController>())
        links("adult body", {{"timeFlow", bool(a->timeFlow), kFlow},
                             {"changeClothesEffect", bool(a->changeClothesEffect), kClothes}});
    if (auto* o = n.getComponent<ObstacleController>())
        links("obstacle", {{"destroyEffect", bool(o->destroyEffect), "it breaks without an effect"}});
    if (auto* c = n.getComponent<CoinController>())
        links("coin", {{"collectEffect", bool(c->collectEffect), "it is taken without an effect"}});
    if (auto* c = n.getComponent<ChestController>())
        links("chest", {{"chestEffect", bool(c->chestEffect), "it opens without an effect"}});
    if (auto* p = n.getComponent<BonusPanelController>())
        links("bonus panel", {{"coin", bool(p->coin), "the bonus stretch lays out no coins"}});
    if (auto* h = n.getComponent<ButtonHandler>())
        links("canvas", {{"startPanel", bool(h->startPanel), "the start screen never shows"},
                         {"gamePlayPanel", bool(h->gamePlayPanel), "the in-run screen never shows"},
                         {"pausePanel", bool(h->pausePanel), "a pause shows no pause screen"},
                         {"settingsPanel", bool(h->settingsPanel), "the settings never open"},
                         {"gameOverPanel", bool(h->gameOverPanel), "a lost run shows no game-over screen"}});
    if (auto* s = n.getComponent<SettingsPanelController>())
        links("settings panel",
              {{"soundToggleButton", bool(s->soundToggleButton), "no button shows whether sound is on"},
               {"vibrationToggleButton", bool(s->vibrationToggleButton),
                "no button shows whether vibration is on"}});
    if (auto* s = n.getComponent<StartPanelController>())
        links("start panel",
              {{"tapToStartText", bool(s->tapToStartText), "the hint to start stays on after the first run"},
               {"tapToContinueText", bool(s->tapToContinueText), "the hint to continue never shows"}});
    if (auto* l = n.getComponent<LevelSliderController>())
        links("level bar", {{"currentLevelText", bool(l->currentLevelText), "the level played is not shown"},
                            {"nextLevelText", bool(l->nextLevelText), "the next level is not shown"}});
}

// Distance along the path of the point nearest `p` (seen from above), and how far off the path that is.
struct OnPath {
    double distance = 0.0;
    // Larger than any real gap, so the first sample measured replaces it. If none does, the offset
    // stays this large and the point counts as far off the path.
    double offset = 1e300;
};

constexpr long kMaxSamples = 1L << 16; // a huge path must not take forever

// Where p is nearest the path (flat): distance along it and offset from it, first among the path's samples,
// then, when those lie more than a unit apart, sampled finely around the best of them.
OnPath onPath(const Spline& spline, const PathSamples& samples, const glm::vec3& p) {
    // First pass over the ready samples. Height is ignored: a sample's y holds the world z. The
    // comparison is strict, so of two equally near samples the earlier one along the path wins.
    OnPath best;
    for (std::size_t i = 0; i < samples.points.size(); ++i) {
        const glm::dvec2& q = samples.points[i];
        const double gap = std::hypot(double(p.x) - q.x, double(p.z) - q.y);
        if (gap < best.offset) best = {samples.at[i], gap};
    }
    // Samples at most one unit apart are already as fine as the second pass would make them.
    if (samples.step <= 1.0) return best;
    const double length = spline.length();
    // The nearest point is sought within one step either side of the best sample, cut off at the
    // path's ends. With a step of 4, a best sample at 10 and a path of 12, the window runs from 6
    // to 12.
    const double from = std::max(best.distance - samples.step, 0.0);
    const double span = std::max(std::min(best.distance + samples.step, length) - from, 0.0);
    // About one sample per unit: a span of 6 gives 6 steps. The lower bound of 1 keeps the
    // division below valid when the span is 0; the upper bound limits the work, at the price of
    // wider spacing.
    const long steps = std::clamp(static_cast<long>(std::ceil(span)), 1L, kMaxSamples);
    for (long i = 0; i <= steps; ++i) {
        const double d = from + span * static_cast<double>(i) / static_cast<double>(steps);
        const glm::vec3 q = spline.positionAt(static_cast<float>(d));
        const double gap = std::hypot(double(p.x) - q.x, double(p.z) - q.z);
        // The coarse result stays in place unless a fine sample is strictly nearer, so this pass
        // can only improve it.
        if (gap < best.offset) best = {d, gap};
    }
    return best;
}

// Joins the paths with commas in the order the walk found the nodes, for the messages about
// surplus players and finishes.
std::string names(const std::vector<Placed>& nodes) {
    std::string out;
    for (const Placed& n : nodes)
        out += (out.empty() ? "" : ", ") + pathOf(*n.node);
    return out;
}

} // namespace

void checkDesign(const std::string& file, bool isScene, const std::vector<Node*>& roots,
                 std::vector<LoadProblem>& problems) {
    const GameController* controller = nullptr;
    const PathFollower* follower = nullptr;
    // Chests and hourglasses are kept without a JSON pointer, as no warning below points at their
    // entries.
    std::vector<const Node*> chests, hourglasses;
    std::vector<Placed> players, finishes;
    std::vector<std::pair<Placed, int>> obstacles; // with a count that can drain
    for (std::size_t i = 0; i < roots.size(); ++i) {
        // Everything under a root shares that root's pointer: nodes below the second root of a
        // scene all report /nodes/1. A template has no such list, so its pointer stays empty.
        const std::string at = isScene ? "/nodes/" + std::to_string(i) : "";
        walk(*roots[i], [&](Node& n) {
            if (auto* o = n.getComponent<ObstacleController>()) {
                // Reported here and not collected, so such an obstacle gets this warning alone and
                // the age comparison at the end deals only with counts of 1 or more.
                if (o->count <= 0)
                    warn(problems, file,
                         "obstacle " + pathOf(n) + " has count " + std::to_string(o->count) +
                             ": it never breaks and drains the age until the run ends",
                         at);
                else
                    obstacles.push_back({{&n, at}, o->count});
            }
            // Takes the arrays by address, so none is copied. Only emptiness is tested; what the
            // entries refer to is not looked at.
            auto outfits =
                [&](const char* body,
                    std::initializer_list<std::pair<const char*, const std::vector<NodeRef>*>> arrays) {
                    for (const auto& [name, list] : arrays)
                        if (list->empty())
                            warn(problems, file,
                                 std::string(body) + " " + pathOf(n) + " has no " + name +
                                     ": its form would show no outfit");
                };
            if (auto* b = n.getComponent<BabyPlayerController>())
                outfits("baby body", {{"crawlingBabyClothes", &b->crawlingBabyClothes},
                                      {"walkingBabyClothes", &b->walkingBabyClothes}});
            if (auto* t = n.getComponent<TeenPlayerController>())
                outfits("teen body", {{"kidClothes", &t->kidClothes},
                                      {"teenClothes", &t->teenClothes},
                                      {"preAdultClothes", &t->preAdultClothes}});
            if (auto* a = n.getComponent<AdultPlayerController>())
                outfits("adult body",
                        {{"adultClothes", &a->adultClothes}, {"bestAdultClothes", &a->bestAdultClothes}});
            checkGameLinks(problems, file, n);
            if (auto* gc = n.getComponent<GameController>()) {
                // The first player found supplies the path for all distance checks; later ones are
                // only counted. Its follower may be null, which is handled where the path is
                // fetched.
                if (!controller) {
                    controller = gc;
                    follower = n.getComponent<PathFollower>();
                }
                players.push_back({&n, at});
            }
            if (n.getComponent<ChestController>()) chests.push_back(&n);
            if (n.compareTag("Finish")) finishes.push_back({&n, at});
            if (n.compareTag("Hourglass")) hourglasses.push_back(&n);
        });
    }
    // The warnings given during the walk stand for every kind of file; those below make sense only
    // for a playable level.
    if (!isScene || !controller) return; // not a level: a template or a prop scene
    // The age, the form and the run's end are one for the whole game: every player adds to it and drains it.
    if (players.size() > 1)
        warn(problems, file,
             "the level has " + std::to_string(players.size()) + " players (" + names(players) +
                 "): they share one age, so an hourglass taken by each counts once for every one of them",
             players[1].pointer);
    // A missing finish has no entry to point at, while a surplus is reported at the second one
    // found.
    if (finishes.empty())
        warn(problems, file,
             "the level has no finish (a node tagged \"Finish\"): the bonus stretch never starts");
    else if (finishes.size() > 1)
        warn(problems, file,
             "the level has " + std::to_string(finishes.size()) + " finishes (" + names(finishes) +
                 "): the bonus stretch starts over at each one reached",
             finishes[1].pointer);
    if (chests.empty())
        warn(problems, file, "the level has no chest: the bonus stretch only ends when the age runs out");
    // A player without a PathFollower and a follower without a path end the same way. The return
    // skips the chest and obstacle checks, since both measure along this path.
    const Node* pathNode = follower ? follower->path.get() : nullptr;
    if (!pathNode) {
        warn(problems, file, "the player's PathFollower has no path: the character cannot move");
        return;
    }
    Spline spline;
    buildPathSpline(*pathNode, spline);
    const PathSamples samples = PathSamples::of(spline, kMaxSamples);
    for (const Node* chest : chests) {
        const double nearest = onPath(spline, samples, chest->worldPosition()).offset;
        // Half the road's width plus one unit of leeway: for a road 6 wide, a chest up to 4 units
        // from the path's middle passes. The gap is capped before the cast below because the 1e300
        // of an unmeasured point would not fit a long long.
        if (nearest > GameController::roadWidth * 0.5f + 1.0f)
            warn(problems, file,
                 "chest " + pathOf(*chest) + " is " +
                     std::to_string(static_cast<long long>(std::min(nearest, 1e15))) +
                     " units from the path: the character cannot reach it");
    }
    // An obstacle drains a year a tick and breaks at 0; the run ends when the age goes below 0 first. The
    // most the age can be on reaching it is every hourglass before it taken at the most one gives.
    std::vector<double> taken;
    // Measured once for all hourglasses, so that each obstacle below only has to count the smaller
    // distances.
    for (const Node* h : hourglasses)
        taken.push_back(onPath(spline, samples, h->worldPosition()).distance);
    for (const auto& [obstacle, count] : obstacles) {
        const double at = onPath(spline, samples, obstacle.node->worldPosition()).distance;
        // An hourglass level with the obstacle is not counted, only those strictly before it. How
        // far to the side they lie does not matter, which keeps the figure an upper bound.
        const long before = std::count_if(taken.begin(), taken.end(), [&](double d) { return d < at; });
        // Each obstacle is judged alone, without what earlier ones drain, so a warning means that
        // even the best run fails. If an hourglass gave 5 years, three before it would make 15: a
        // count of 15 passes, as the age may reach 0, and 16 is reported. With none before it, any
        // count here is too high.
        const long reachable = before * GameController::kHourglassYears;
        if (count > reachable)
            warn(problems, file,
                 "obstacle " + pathOf(*obstacle.node) + " has count " + std::to_string(count) + " but the " +
                     std::to_string(before) + " hourglasses before it give at most " +
                     std::to_string(reachable) + " years: it never breaks, and running into it ends the run",
                 obstacle.pointer);
    }
}

} // namespace hr
