// The Bridge on its own, without a web page: which calls it lets through, and how answers from
// other threads come back. (Its use from real pages is in webengine_test.cpp.)
#include "platform/qt/bridge.h"

#include <gtest/gtest.h>

#include <QThread>

#include <memory>

#include "support.h"

namespace dariv {
namespace {

using test::wait_until;

// Calls Bridge::invoke directly and collects what the reply signal carries in answers_. The
// fixture hands the bridge a context that holds just the probe's plugin, and a callback that
// returns page_url_, so a test changes the calling page by assigning that member. The tests then
// turn the event loop through wait_until until enough answers are in. The probe's dispatch count
// tells a call the bridge refused from one that reached the plugin.
class ProbeContext final : public AppContext {
 public:
  explicit ProbeContext(test::Probe& probe) { plugins_.add(probe.plugin()); }
  std::filesystem::path app_data_dir() const override { return {}; }
  TaskRuntime& runtime() override { return runtime_; }
  PluginRegistry& plugins() override { return plugins_; }
  HostWindow* window(std::string_view) override { return nullptr; }
  void emit(std::string_view, const OrderedJson&) override {}
  void exit(int) override {}

 private:
  PluginRegistry plugins_;
  // Declared after plugins_ and therefore destroyed before it.
  TaskRuntime runtime_{1};
};

struct Answer {
  int id;
  bool ok;
  std::string payload;
  QThread* thread;
};

class BridgeTest : public testing::Test {
 protected:
  void SetUp() override {
    // The page URL goes in as a callback, not as a value: BridgeOrigin assigns page_url_ after
    // SetUp has built the bridge, and the new URL must count.
    bridge_ = std::make_unique<Bridge>(ctx_, "main", [this] { return page_url_; });
    // Connected without a context object, so the lambda runs directly in whichever thread emits
    // reply. That is what makes the recorded currentThread meaningful.
    QObject::connect(bridge_.get(), &Bridge::reply, [this](int id, bool ok, const QString& payload) {
      answers_.push_back({id, ok, payload.toStdString(), QThread::currentThread()});
    });
  }
  // Joins the probe while the bridge, the context and answers_ still exist, since the fixture's
  // members are destroyed only after TearDown.
  void TearDown() override { probe_.join(); }

  // Waits for count answers in total, not for count more, and returns the last of them: a count of
  // 2 gives answers_[1]. The reference points into the vector, so a later answer may invalidate
  // it. After a timeout EXPECT lets the code go on, and at() throws instead of reading past the
  // end.
  const Answer& wait_for_answer(std::size_t count = 1) {
    EXPECT_TRUE(wait_until([&] { return answers_.size() >= count; }));
    return answers_.at(count - 1);
  }

  test::Probe probe_;
  // Built from probe_, so it has to be declared after it.
  ProbeContext ctx_{probe_};
  QUrl page_url_{QStringLiteral("dariv://localhost/index.html")};
  std::unique_ptr<Bridge> bridge_;
  std::vector<Answer> answers_;
};

struct OriginCase {
  const char* name;
  const char* url;
  bool allowed;
};

// Takes WithParamInterface, not TestWithParam, because BridgeTest already brings in testing::Test
// and a second copy of that base would be ambiguous.
class BridgeOrigin : public BridgeTest, public testing::WithParamInterface<OriginCase> {};

TEST_P(BridgeOrigin, DispatchesOnlyForPagesOfOurOrigin) {
  page_url_ = QUrl(QString::fromUtf8(GetParam().url));
  bridge_->invoke(7, QStringLiteral("plugin:probe|echo"), QStringLiteral(R"({"a":1})"));
  const Answer& answer = wait_for_answer();
  EXPECT_EQ(answer.id, 7);
  if (GetParam().allowed) {
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.payload, R"({"a":1})");
    EXPECT_EQ(probe_.dispatched, 1);
  } else {
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, "calls from this page are not allowed");
    // The error answer alone would not show that the command never ran; the count does.
    EXPECT_EQ(probe_.dispatched, 0);
  }
}

// Path, query and fragment are free, while scheme, host and port must all match. The blob URL
// contains the application's origin as text but has the scheme blob, and the empty string makes an
// empty QUrl; both are refused.
INSTANTIATE_TEST_SUITE_P(Cases, BridgeOrigin,
                         testing::Values(OriginCase{"app_page", "dariv://localhost/index.html", true},
                                         OriginCase{"app_route", "dariv://localhost/settings?tab=1#x", true},
                                         OriginCase{"web_site", "http://127.0.0.1:8000/", false},
                                         OriginCase{"https_localhost", "https://localhost/", false},
                                         OriginCase{"longer_host", "dariv://localhost.example/", false},
                                         OriginCase{"with_port", "dariv://localhost:1420/", false},
                                         OriginCase{"blob", "blob:dariv://localhost/0b7a6c3e", false},
                                         OriginCase{"about_blank", "about:blank", false},
                                         OriginCase{"empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BridgeTest, AnswersFromWorkerThreadsArriveOnTheQtThread) {
  bridge_->invoke(1, QStringLiteral("plugin:probe|echo"), QStringLiteral("[1,2]"));
  const Answer& answer = wait_for_answer();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.payload, "[1,2]");
  EXPECT_EQ(answer.thread, QThread::currentThread());
}

TEST_F(BridgeTest, EachCallIsAnsweredExactlyOnce) {
  bridge_->invoke(1, QStringLiteral("plugin:probe|twice"), QStringLiteral("{}"));
  bridge_->invoke(2, QStringLiteral("plugin:probe|drop"), QStringLiteral("{}"));
  wait_for_answer(2);
  // Two answers are already in. Joining the probe and running the pending events gives a surplus
  // answer from "twice" its chance to arrive, so the size check below can catch it.
  probe_.join();
  QCoreApplication::processEvents();
  ASSERT_EQ(answers_.size(), 2u);
  // The two answers may come in either order, so they are told apart by id.
  for (const Answer& a : answers_) {
    if (a.id == 1) {
      EXPECT_TRUE(a.ok);
      EXPECT_EQ(a.payload, "\"first\"");
    } else {
      EXPECT_EQ(a.id, 2);
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.payload, "the command ended without an answer");
    }
  }
}

TEST_F(BridgeTest, ArgumentsThatAreNotJsonAreRefusedBeforeDispatch) {
  bridge_->invoke(3, QStringLiteral("plugin:probe|echo"), QStringLiteral("{\"a\":"));
  const Answer& answer = wait_for_answer();
  EXPECT_FALSE(answer.ok);
  // Compares only the start of the message, since rfind with position 0 matches nowhere else. What
  // follows the prefix is left open.
  EXPECT_EQ(answer.payload.rfind("invalid arguments for command plugin:probe|echo: ", 0), 0u) << answer.payload;
  EXPECT_EQ(probe_.dispatched, 0);
}

TEST_F(BridgeTest, AnUnknownCommandIsRejectedByName) {
  bridge_->invoke(4, QStringLiteral("nope"), QStringLiteral("{}"));
  const Answer& answer = wait_for_answer();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, "Command nope not found");
}

TEST_F(BridgeTest, AnAnswerForABridgeThatIsGoneIsDropped) {
  bridge_->invoke(5, QStringLiteral("plugin:probe|later"), QStringLiteral("{}"));
  // The bridge must go before the join, so that the probe's answer finds it already destroyed.
  bridge_.reset();
  probe_.join();
  // The answer was posted after the bridge went; delivering it must not touch the dead object.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(answers_.empty());
}

}  // namespace
}  // namespace dariv
