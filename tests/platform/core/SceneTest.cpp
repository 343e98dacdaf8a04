/*
 * Tests the life of nodes and components in a scene: when hooks run, when a removal takes effect,
 * what survives a scene load, and which kept answers have to be dropped after a change. The tests
 * drive an engine by hand, one frame call at a time, and read a log shared by the recording
 * components or handles that turn false once their target is gone. Two delays matter throughout: a
 * destroyed node lives until the end of a frame, and a load asked for with loadScene happens in
 * the next one.
 */
#include "platform/core/Scene.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace hr {
namespace {

constexpr double kFrame = 1.0 / 60.0;

// Records every hook it receives into a shared log, tagged with its label.
class Recorder : public Component {
public:
    Recorder(std::vector<std::string>& log, std::string label) : log(&log), label(std::move(label)) {}
    void awake() override { log->push_back(label + ".awake"); }
    void onEnable() override { log->push_back(label + ".enable"); }
    void onDisable() override { log->push_back(label + ".disable"); }
    void start() override { log->push_back(label + ".start"); }
    void update() override { log->push_back(label + ".update"); }
    std::vector<std::string>* log;
    std::string label;
};

class SceneTest : public ::testing::Test {
protected:
    Engine engine;
    Scene& scene = engine.scene();
    std::vector<std::string> log;
};

// Awake and enable run inside addComponent, before any frame. Start waits for the first frame,
// where both starts come before the first update.
TEST_F(SceneTest, HooksRunInOrderOnCreationStartAndUpdate) {
    Node& a = scene.createNode("a");
    a.addComponent<Recorder>(log, "a");
    Node& b = scene.createNode("b", &a);
    b.addComponent<Recorder>(log, "b");
    EXPECT_EQ(log, (std::vector<std::string>{"a.awake", "a.enable", "b.awake", "b.enable"}));
    log.clear();
    engine.frame(kFrame);
    EXPECT_EQ(log, (std::vector<std::string>{"a.start", "b.start", "a.update", "b.update"}));
}

TEST_F(SceneTest, InactiveNodeAwakesAtFirstActivationAndChildrenFollowParent) {
    Node& parent = scene.createNode("parent");
    parent.setActive(false);
    Node& child = scene.createNode("child", &parent);
    child.addComponent<Recorder>(log, "c");
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(child.activeInHierarchy());
    EXPECT_TRUE(child.activeSelf());
    engine.frame(kFrame);
    EXPECT_TRUE(log.empty()) << "no start or update while inactive";
    parent.setActive(true);
    EXPECT_EQ(log, (std::vector<std::string>{"c.awake", "c.enable"}));
    parent.setActive(false);
    parent.setActive(true);
    // Awake runs once, at the first activation; going off and on again repeats just the disable
    // and enable hooks. No frame has passed while the child was active, so its start is still due
    // in the next one.
    EXPECT_EQ(log, (std::vector<std::string>{"c.awake", "c.enable", "c.disable", "c.enable"}));
    log.clear();
    engine.frame(kFrame);
    EXPECT_EQ(log, (std::vector<std::string>{"c.start", "c.update"}));
}

TEST_F(SceneTest, DestroyRemovesAtEndOfFrameAndHandlesTestFalse) {
    Node& n = scene.createNode("n");
    Node& child = scene.createNode("child", &n);
    auto& rec = child.addComponent<Recorder>(log, "c");
    Ref<Recorder> compRef(&rec);
    NodeRef ref = n.ref();
    NodeRef childRef = child.ref();
    // Gets the start hook out of the way, so the log checked below holds just the last update and
    // the disable.
    engine.frame(kFrame);
    scene.destroy(n);
    EXPECT_TRUE(ref) << "still live until the end of the frame";
    log.clear();
    engine.frame(kFrame);
    EXPECT_FALSE(ref);
    EXPECT_FALSE(childRef);
    EXPECT_FALSE(compRef);
    // A destroyed node still takes part in the updates of its last frame; the disable comes with
    // the removal at the end. The child goes with its parent.
    EXPECT_EQ(log, (std::vector<std::string>{"c.update", "c.disable"}));
    // The slot is reused with a new generation; the old handle stays false.
    Node& other = scene.createNode("other");
    EXPECT_FALSE(ref);
    EXPECT_TRUE(other.ref());
}

TEST_F(SceneTest, DereferencingANullOrRemovedHandleAssertsInDebugBuilds) {
    Node& n = scene.createNode("n");
    const Ref<Recorder> compRef(&n.addComponent<Recorder>(log, "n"));
    const NodeRef ref = n.ref();
    scene.destroy(n);
    engine.frame(kFrame);
    // A release build checks nothing: the operators hand out what get() gives.
    EXPECT_DEBUG_DEATH((void)NodeRef{}.operator->(), "null or removed node handle");
    EXPECT_DEBUG_DEATH((void)ref.operator->(), "null or removed node handle");
    EXPECT_DEBUG_DEATH((void)Ref<Recorder>{}.operator->(), "null or removed component handle");
    EXPECT_DEBUG_DEATH((void)compRef.operator->(), "null or removed component handle");
}

TEST_F(SceneTest, DelayedRemovalCountsGameTimeAndHoldsWhileFrozen) {
    Node& n = scene.createNode("n");
    NodeRef ref = n.ref();
    scene.destroy(n, 0.5);
    // 29 frames make 0.483 s, just short of the 0.5 s delay. The 100 frozen frames add nothing, so
    // a single further frame at normal speed brings the total to 0.5 s.
    for (int i = 0; i < 29; ++i)
        engine.frame(kFrame);
    EXPECT_TRUE(ref);
    engine.time().setTimeScale(0.0f);
    for (int i = 0; i < 100; ++i)
        engine.frame(kFrame);
    EXPECT_TRUE(ref) << "frozen time holds the removal";
    engine.time().setTimeScale(1.0f);
    engine.frame(kFrame);
    EXPECT_FALSE(ref) << "30 frames of 1/60 s are 0.5 s";
}

TEST_F(SceneTest, ReparentKeepsWorldPlacement) {
    Node& a = scene.createNode("a");
    a.setLocalPosition({10, 0, 0});
    a.setLocalScale({2, 2, 2});
    a.setLocalEulerAngles({0, 90, 0});
    Node& b = scene.createNode("b");
    b.setLocalPosition({1, 2, 3});
    // With true the local placement is worked out anew so that the world one stays. Under a parent
    // scaled by 2 the local scale has to become 0.5 for the world scale to stay 1; the tolerances
    // allow for rounding.
    b.setParent(&a, true);
    EXPECT_NEAR(glm::distance(b.worldPosition(), glm::vec3(1, 2, 3)), 0.0f, 1e-4f);
    EXPECT_NEAR(b.lossyScale().x, 1.0f, 1e-5f);
    EXPECT_EQ(a.child(0), &b);
    b.setParent(nullptr, true);
    EXPECT_NEAR(glm::distance(b.worldPosition(), glm::vec3(1, 2, 3)), 0.0f, 1e-4f);
    EXPECT_EQ(a.childCount(), 0u);
}

TEST_F(SceneTest, LookupsByTagNameAndChildPathSeeOnlyActiveNodes) {
    Node& root = scene.createNode("root");
    Node& c0 = scene.createNode("c0", &root);
    Node& c00 = scene.createNode("c00", &c0);
    c00.setTag("Player");
    EXPECT_EQ(scene.findWithTag("Player"), &c00);
    EXPECT_EQ(scene.findByName("c00"), &c00);
    EXPECT_EQ(root.childAt({0, 0}), &c00);
    EXPECT_EQ(root.childAt({0, 1}), nullptr);
    c0.setActive(false);
    // c00 is still switched on itself; it drops out because its parent is off.
    EXPECT_EQ(scene.findWithTag("Player"), nullptr);
}

TEST_F(SceneTest, RemovalDuringAwakeLeavesTheRestOfTheTreeAsleep) {
    struct SelfRemover : Component {
        void awake() override { scene().destroy(node()); }
    };
    Node& staged = scene.createStaged("copy");
    staged.addComponent<SelfRemover>();
    // Added after the SelfRemover, so its awake would come next when the tree is attached; the
    // removal asked for just before has to keep it, and the child below, from waking.
    staged.addComponent<Recorder>(log, "sibling");
    Node& child = scene.createStaged("child");
    child.addComponent<Recorder>(log, "child");
    scene.attachStaged(child, nullptr);
    child.setParent(&staged, false);
    // Drops whatever attaching the child on its own has logged, so the log speaks for the
    // attaching of the whole tree.
    log.clear();
    scene.attachStaged(staged);
    EXPECT_TRUE(log.empty()) << "a copy that removes itself at creation leaves no trace";
    NodeRef ref = staged.ref();
    engine.frame(kFrame);
    EXPECT_FALSE(ref);
}

TEST_F(SceneTest, PersistentRootsSurviveSceneLoads) {
    // Clears out what isn't persistent, as a load has to, and leaves one node named after the
    // scene as proof that the builder ran.
    engine.setSceneBuilder([](Engine& e, const std::string& name, std::string&) {
        e.scene().unloadNonPersistent();
        e.scene().createNode("from-" + name);
        return true;
    });
    Node& keep = scene.createNode("keep");
    Node& keepChild = scene.createNode("keepChild", &keep);
    // Marked on the child, yet it is the root's handle that is checked: persistence covers the
    // whole tree the marked node belongs to.
    scene.markPersistent(keepChild);
    Node& drop = scene.createNode("drop");
    NodeRef keepRef = keep.ref(), dropRef = drop.ref();
    engine.loadScene("Level1");
    EXPECT_TRUE(dropRef) << "the load happens at the next frame";
    engine.frame(kFrame);
    EXPECT_TRUE(keepRef);
    EXPECT_FALSE(dropRef);
    EXPECT_NE(scene.findByName("from-Level1"), nullptr);
    EXPECT_EQ(engine.activeSceneName(), "Level1");

    // A restart from scratch lets them go with the rest.
    scene.forgetPersistent();
    engine.loadScene("Level1");
    engine.frame(kFrame);
    EXPECT_FALSE(keepRef);
    EXPECT_EQ(scene.roots().size(), 1u);
}

TEST_F(SceneTest, HundredsOfThousandsOfRootsComeAndGoInLinearTime) {
    // Each one searched for from the front of the root list took minutes here.
    constexpr int kRoots = 300000;
    const auto started = std::chrono::steady_clock::now();
    for (int round = 0; round < 2; ++round) {
        // Staged and attached one by one, as the loader does, then freed with the scene.
        std::vector<Node*> staged;
        staged.reserve(kRoots);
        for (int i = 0; i < kRoots; ++i)
            staged.push_back(&scene.createStaged(""));
        for (Node* n : staged)
            scene.attachStaged(*n);
        ASSERT_EQ(scene.roots().size(), std::size_t{kRoots});
        EXPECT_EQ(scene.roots().front(), staged.front()) << "the roots keep their order";
        EXPECT_EQ(scene.roots().back(), staged.back());
        scene.unloadNonPersistent();
        EXPECT_TRUE(scene.roots().empty());
    }
    for (int i = 0; i < kRoots; ++i)
        scene.createNode("");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // A wide bound that still tells the two cases apart: searching from the front would cost about
    // 300000 * 300000 / 2 = 45 billion steps per round.
    EXPECT_LT(seconds, 10.0);
}

// The pattern used for the UI root: the first instance marks itself persistent, a second removes itself.
struct SingleInstance : Component {
    // Static, so it outlives the engine of a single test; the test below resets it at both ends to
    // keep an old value from deciding who is first. The handle tests false once its component is
    // removed, which lets a later instance take over.
    static inline Ref<SingleInstance> instance;
    void awake() override {
        if (instance) {
            // The late copy leaves instance and the persistent mark alone, so the first one stays
            // in charge; the node itself goes at the end of the frame.
            scene().destroy(node());
            return;
        }
        instance = this;
        scene().markPersistent(node());
    }
};

TEST_F(SceneTest, SecondCopyOfAPersistentRootRemovesItself) {
    SingleInstance::instance = {};
    engine.setSceneBuilder([](Engine& e, const std::string&, std::string&) {
        e.scene().unloadNonPersistent();
        e.scene().createNode("ui").addComponent<SingleInstance>();
        return true;
    });
    std::string error;
    ASSERT_TRUE(engine.loadSceneNow("Level0", error));
    Node* first = scene.findByName("ui");
    ASSERT_NE(first, nullptr);
    // The load runs in the first of the two frames. The first ui node survives it, the builder
    // makes another, and that one asks for its own removal in awake; by the end of the second
    // frame it is gone.
    engine.loadScene("Level1");
    engine.frame(kFrame);
    engine.frame(kFrame);
    int count = 0;
    for (Node* root : scene.roots())
        count += root->name() == "ui";
    EXPECT_EQ(count, 1);
    EXPECT_EQ(SingleInstance::instance.get(), first->getComponent<SingleInstance>());
    SingleInstance::instance = {};
}

struct BaseThing : Component {};
struct DerivedThing : BaseThing {};
struct OtherThing : Component {};

TEST_F(SceneTest, GetComponentStaysRightAsComponentsComeAndManyTypesAreAsked) {
    Node& n = scene.createNode("n");
    // Asked before anything is there, so that an answer of none exists to be forgotten when the
    // first component comes.
    EXPECT_EQ(n.getComponent<BaseThing>(), nullptr);
    EXPECT_EQ(n.getComponent<DerivedThing>(), nullptr);
    auto& derived = n.addComponent<DerivedThing>();
    EXPECT_EQ(n.getComponent<BaseThing>(), &derived)
        << "an answer of none is forgotten when a component comes";
    n.addComponent<BaseThing>();
    auto& other = n.addComponent<OtherThing>();
    // More types asked in turn than a node remembers at once: every answer stays right.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(n.getComponent<BaseThing>(), &derived) << "the first one that is a BaseThing";
        EXPECT_EQ(n.getComponent<DerivedThing>(), &derived);
        EXPECT_EQ(n.getComponent<OtherThing>(), &other);
        EXPECT_EQ(n.getComponent<Recorder>(), nullptr);
        EXPECT_EQ(n.getComponent<Component>(), &derived);
        const Node& constNode = n;
        EXPECT_EQ(constNode.getComponent<const OtherThing>(), &other);
    }
    Node& child = scene.createNode("child", &n);
    EXPECT_EQ(n.getComponentInChildren<Recorder>(), nullptr);
    auto& recorder = child.addComponent<Recorder>(log, "r");
    EXPECT_EQ(n.getComponentInChildren<Recorder>(), &recorder);
}

// Runs `act` once, in its first update after it is given one.
struct OneShot : Component {
    std::function<void()> act;
    void update() override {
        if (!act) return;
        // Moved out and cleared before the call, so act is already empty while it runs and could
        // be given a new function from within. The explicit null is needed because the state of a
        // moved-from std::function is unspecified.
        auto run = std::move(act);
        act = nullptr;
        run();
    }
};

struct ComingBack {
    std::string name;
    bool byAnEarlierComponent; // the one that switches it on again updates before it, or after it
    std::vector<std::string> thatFrame;
    std::vector<std::string> nextFrame;
};

void PrintTo(const ComingBack& c, std::ostream* os) {
    *os << c.name;
}

class UpdateOrder : public SceneTest, public ::testing::WithParamInterface<ComingBack> {};

// A component switched off leaves the frame's list; switched on again, even in the middle of the frame's
// walk, it updates where it was made, as if it had never left.
TEST_P(UpdateOrder, AComponentSwitchedOnAgainUpdatesInTheOrderItWasMade) {
    const ComingBack c = GetParam();
    // The creation order early, a, b, late is also the update order, which puts one switcher
    // before a and one after it.
    OneShot& early = scene.createNode("early").addComponent<OneShot>();
    Node& a = scene.createNode("a");
    a.addComponent<Recorder>(log, "a");
    scene.createNode("b").addComponent<Recorder>(log, "b");
    OneShot& late = scene.createNode("late").addComponent<OneShot>();
    engine.frame(kFrame);
    a.setActive(false);
    engine.frame(kFrame);
    log.clear();
    (c.byAnEarlierComponent ? early : late).act = [&a] { a.setActive(true); };
    engine.frame(kFrame);
    EXPECT_EQ(log, c.thatFrame);
    log.clear();
    engine.frame(kFrame);
    EXPECT_EQ(log, c.nextFrame);
}

// Early runs before a's place in the walk, so a enables and still updates in that frame, ahead of
// b. Late runs after b, when a's place has passed: a just enables, and its update waits for the
// next frame. In the frame after, both cases give a before b.
INSTANTIATE_TEST_SUITE_P(
    SceneTest, UpdateOrder,
    ::testing::Values(
        ComingBack{
            "ByAnEarlierComponent", true, {"a.enable", "a.update", "b.update"}, {"a.update", "b.update"}},
        ComingBack{"ByALaterComponent", false, {"b.update", "a.enable"}, {"a.update", "b.update"}}),
    [](const ::testing::TestParamInfo<ComingBack>& info) { return info.param.name; });

struct RotationChange {
    std::string name;
    std::function<void(Node& grand, Node& parent, Node& child)> change;
};

void PrintTo(const RotationChange& c, std::ostream* os) {
    *os << c.name;
}

class WorldRotation : public SceneTest, public ::testing::WithParamInterface<RotationChange> {};

// The world rotation is kept between changes; whatever changes above or at the node is seen at once.
TEST_P(WorldRotation, AKeptWorldRotationFollowsEveryChangeAboveOrAtTheNode) {
    Node& grand = scene.createNode("grand");
    Node& parent = scene.createNode("parent", &grand);
    Node& child = scene.createNode("child", &parent);
    // Three different axes, so multiplying the rotations in a wrong order gives another result.
    grand.setLocalEulerAngles({0, 30, 0});
    parent.setLocalEulerAngles({10, 0, 0});
    child.setLocalEulerAngles({0, 0, 20});
    // Makes the node work out and keep its rotation, so there is something that could go stale.
    child.worldRotation();
    GetParam().change(grand, parent, child);
    // Works the rotation out from the local ones, from the node up to the root, putting each
    // parent on the left. It reads the parents as they are when called, so it holds after a
    // reparenting too.
    const auto expected = [&child] {
        glm::quat r = child.localRotation();
        for (const Node* p = child.parent(); p; p = p->parent())
            r = p->localRotation() * r;
        return glm::normalize(r);
    };
    EXPECT_TRUE(child.worldRotation() == expected());
    EXPECT_TRUE(child.forward() == glm::normalize(expected() * glm::vec3(0, 0, 1)));
}

INSTANTIATE_TEST_SUITE_P(
    SceneTest, WorldRotation,
    ::testing::Values(RotationChange{"OwnTurn",
                                     [](Node&, Node&, Node& c) {
                                         c.rotateLocal({0, 1, 0}, 45.0f);
                                     }},
                      RotationChange{"ParentTurn",
                                     [](Node&, Node& p, Node&) {
                                         p.setLocalEulerAngles({0, 0, 70});
                                     }},
                      RotationChange{"GrandparentTurnAfterALookWhileTheParentHadMoved",
                                     [](Node& g, Node& p, Node& c) {
                                         // The child is read between the two changes. Were the
                                         // turn to stop spreading at a parent already marked by
                                         // its own move, the child would keep the rotation it has
                                         // just worked out.
                                         p.setLocalPosition({1, 2, 3});
                                         c.worldRotation();
                                         g.setLocalEulerAngles({0, -60, 0});
                                     }},
                      RotationChange{"Reparented", [](Node& g, Node&, Node& c) { c.setParent(&g, false); }},
                      RotationChange{"ReparentedKeepingTheWorld",
                                     [](Node&, Node&, Node& c) { c.setParent(nullptr, true); }},
                      RotationChange{"OnlyMoved",
                                     [](Node& g, Node&, Node&) {
                                         g.setLocalPosition({5, 0, 0});
                                     }}),
    [](const ::testing::TestParamInfo<RotationChange>& info) { return info.param.name; });

} // namespace
} // namespace hr
