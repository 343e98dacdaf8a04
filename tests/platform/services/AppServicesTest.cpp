/*
 * Checks which links AppServices lets through, what it logs when it refuses one or the system
 * fails, and when a vibration request is recorded and played. A table drives the refusals, each
 * row against a service of its own. The fake opener and fake rumble belong to the service once
 * handed over, so they write into a log or vector that the test owns and can still read. Warnings
 * go to stderr, which is captured before the call and read back before another capture starts.
 */
#include "platform/services/AppServices.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace hr {
namespace {

// One row of the link table. shownScheme stays empty for accepted links, because it is read on
// refusal alone.
struct UrlCase {
    std::string url;
    bool accepted;
    std::string shownScheme; // what the refusal warning names
};

// The scheme is matched by case, so "HTTPS:" is refused, and a good scheme does not excuse a bad
// rest: spaces, quotes, shell characters, control bytes, non-ASCII bytes, a missing host and a
// 3008-character link are all turned down.
std::vector<UrlCase> urlCases() {
    // The row with the explicit length 22 holds the 20 characters up to the last slash, a zero
    // byte and an x. Without the length the string would end at the zero byte and become an
    // ordinary link.
    return {
        {"instagram://user?username=x", true, ""},
        {"instagram://user?username=hourglassroad", true, ""},
        {"https://example.com", true, ""},
        {"https://example.com/path/to?page=2#top", true, ""},
        {"http://example.com", false, "\"http:\""},
        {"HTTPS://example.com", false, "\"HTTPS:\""},
        {"file:///etc/passwd", false, "\"file:\""},
        {"javascript:alert(1)", false, "\"javascript:\""},
        {"instagram://x\nrm -rf", false, "\"instagram:\""},
        {"https://example.com/a b", false, "\"https:\""},
        {"https://example.com/$(id)", false, "\"https:\""},
        {"https://example.com/`id`", false, "\"https:\""},
        {"https://example.com/;reboot", false, "\"https:\""},
        {"https://example.com/?a|b", false, "\"https:\""},
        {"https://example.com/?a&b", false, "\"https:\""},
        {"https://example.com/\"quoted\"", false, "\"https:\""},
        {"https://example.com/\x7f", false, "\"https:\""},
        {std::string("https://example.com/\0x", 22), false, "\"https:\""},
        {"https://ex\xc3\xa4mple.com", false, "\"https:\""},
        {"https:", false, "\"https:\""},
        {"https://", false, "\"https:\""},
        {"https:example.com", false, "\"https:\""},
        {"https:///etc/passwd", false, "\"https:\""},
        {"https://" + std::string(3000, 'a'), false, "\"https:\""},
        {"", false, "with no scheme"},
        {"example.com", false, "with no scheme"},
        {"://example.com", false, "with no scheme"},
        {"a\nb:c", false, "with no scheme"},
    };
}

// Turns each newline into a backslash and an n so that a trace stays on one line; other bytes pass
// through unchanged.
std::string printable(const std::string& text) {
    std::string out;
    for (char c : text)
        out += (c == '\n' ? std::string("\\n") : std::string(1, c));
    return out;
}

TEST(AppServicesTest, OpensOnlySafeInstagramAndHttpsLinks) {
    for (const UrlCase& param : urlCases()) {
        // Cut to 60 characters so that the 3008-character row does not flood a failure message.
        SCOPED_TRACE(printable(param.url.substr(0, 60)));
        // A new service for each row, so openedUrls can hold this row's link and nothing from
        // earlier rows.
        AppServices services; // headless: no link opener
        testing::internal::CaptureStderr();
        bool opened = services.openUrl(param.url);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(opened, param.accepted);
        if (param.accepted) {
            EXPECT_EQ(log, "");
            EXPECT_EQ(services.openedUrls(), std::vector<std::string>{param.url});
        } else {
            EXPECT_TRUE(services.openedUrls().empty());
            // Exactly one newline also proves that a link with a newline in it, such as the
            // instagram row, cannot split the warning into two log lines.
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
            EXPECT_NE(log.find("warning: links: refused to open a link " + param.shownScheme),
                      std::string::npos)
                << log;
        }
    }
}

TEST(AppServicesTest, RecordsEveryAcceptedLinkInOrderAndSkipsRefusedOnes) {
    AppServices services; // headless: no link opener
    EXPECT_TRUE(services.headless());
    EXPECT_TRUE(services.openUrl("https://example.com/1"));
    // Keeps the expected warning out of the test output; its wording is checked by the table test.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(services.openUrl("file:///etc/passwd"));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(services.openUrl("instagram://user?username=x"));
    // The same link again is recorded a second time: the list is a history, not a set.
    EXPECT_TRUE(services.openUrl("https://example.com/1"));
    EXPECT_EQ(services.openedUrls(),
              (std::vector<std::string>{"https://example.com/1", "instagram://user?username=x",
                                        "https://example.com/1"}));
}

// Stands in for the system's link handler: remembers what it was given, fails when told to.
class FakeOpener final : public LinkOpener {
public:
    // Kept apart from the opener because the service takes ownership of the opener, while the test
    // goes on reading the log.
    struct Log {
        std::vector<std::string> urls;
        std::string failWith; // "" opens
    };
    explicit FakeOpener(Log& log) : log(log) {}
    // The link is logged before the outcome is decided, so a failed open shows up in urls too.
    bool open(const std::string& url, std::string& error) override {
        log.urls.push_back(url);
        error = log.failWith;
        return log.failWith.empty();
    }

private:
    // A reference, so the log must outlive the opener; the tests declare it before the service for
    // that reason.
    Log& log;
};

TEST(AppServicesTest, IsNotHeadlessOnceGivenALinkOpener) {
    FakeOpener::Log log;
    AppServices services;
    services.setLinkOpener(std::make_unique<FakeOpener>(log));
    EXPECT_FALSE(services.headless());
}

TEST(AppServicesTest, HandsOnlyAcceptedLinksToTheOpenerAndWarnsWhenTheSystemFails) {
    FakeOpener::Log log;
    AppServices services;
    services.setLinkOpener(std::make_unique<FakeOpener>(log));

    testing::internal::CaptureStderr();
    EXPECT_TRUE(services.openUrl("https://example.com/1"));
    EXPECT_FALSE(services.openUrl("file:///etc/passwd"));
    // Takes effect on an opener already handed over, since it reads the shared log at each call.
    log.failWith = "no handler for it";
    EXPECT_FALSE(services.openUrl("instagram://user?username=x"));
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.urls, (std::vector<std::string>{"https://example.com/1", "instagram://user?username=x"}));
    // A link the system failed to open was still accepted.
    EXPECT_EQ(services.openedUrls(), log.urls);
    // One line for the refused file link and one for the instagram link the system failed to open.
    EXPECT_EQ(std::count(stderrText.begin(), stderrText.end(), '\n'), 2) << stderrText;
    EXPECT_NE(
        stderrText.find("warning: links: the system could not open a \"instagram:\" link: no handler for it"),
        std::string::npos)
        << stderrText;

    // Taking the opener away makes the service headless again: the next link is accepted and
    // recorded but not launched, so the log stays at two.
    services.setLinkOpener(nullptr);
    EXPECT_TRUE(services.headless());
    EXPECT_TRUE(services.openUrl("https://example.com/2"));
    EXPECT_EQ(log.urls.size(), 2u) << "a headless service launched a link";
}

struct FakeRumble final : Rumble {
    struct Shake {
        float strength;
        int milliseconds;
    };
    explicit FakeRumble(std::vector<Shake>& shakes) : shakes(shakes) {}
    void play(float strength, int milliseconds) override { shakes.push_back({strength, milliseconds}); }
    // Owned by the test, which reads it after the service has taken the fake.
    std::vector<Shake>& shakes;
};

TEST(AppServicesTest, VibratesOnlyWhileOnAndFeelsBiggerMomentsHarderAndLonger) {
    std::vector<FakeRumble::Shake> shakes;
    AppServices services;
    EXPECT_TRUE(services.vibration()) << "on until the player turns it off";
    services.vibrate(Haptic::Pickup);
    EXPECT_EQ(services.vibrationCount(Haptic::Pickup), 1) << "headless, the request is still recorded";

    services.setRumble(std::make_unique<FakeRumble>(shakes));
    // Listed from the smallest moment to the biggest; the comparison of neighbours below depends
    // on this order.
    const Haptic moments[] = {Haptic::Pickup, Haptic::WallHit, Haptic::Break, Haptic::GameOver};
    for (Haptic h : moments)
        services.vibrate(h);
    ASSERT_EQ(shakes.size(), 4u);
    for (std::size_t i = 0; i < shakes.size(); ++i) {
        EXPECT_GT(shakes[i].strength, 0.0f);
        EXPECT_LE(shakes[i].strength, 1.0f);
        EXPECT_GT(shakes[i].milliseconds, 0);
        // Strength may level off between neighbours, but the length must grow at every step.
        if (i > 0) {
            EXPECT_GE(shakes[i].strength, shakes[i - 1].strength) << "moment " << i;
            EXPECT_GT(shakes[i].milliseconds, shakes[i - 1].milliseconds) << "moment " << i;
        }
    }

    services.setVibration(false);
    for (Haptic h : moments)
        services.vibrate(h);
    EXPECT_EQ(shakes.size(), 4u) << "vibration is off";
    // One request while headless plus one with the rumble set; the four made while off add
    // nothing.
    EXPECT_EQ(services.vibrationCount(Haptic::Pickup), 2) << "requests while off are not counted";
    services.setVibration(true);
    services.vibrate(Haptic::GameOver);
    EXPECT_EQ(shakes.size(), 5u);
    // One from the loop with vibration on and one after it was turned on again.
    EXPECT_EQ(services.vibrationCount(Haptic::GameOver), 2);
}

} // namespace
} // namespace hr
