#include "model/Messages.h"
#include "model/ValueHelpers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace voren;

namespace {

VORENMessage Sample() {
    return MakeVorenMessage(1047, -1, 7, 1.5, -2.25, 1e-300, 3e300, INT64_MIN + 5);
}

void ExpectSameMessage(const VORENMessage& a, const VORENMessage& b) {
    EXPECT_EQ(a.MsgCode, b.MsgCode);
    EXPECT_EQ(a.Param1, b.Param1);
    EXPECT_EQ(a.Param2, b.Param2);
    EXPECT_EQ(a.dParam1, b.dParam1);
    EXPECT_EQ(a.dParam2, b.dParam2);
    EXPECT_EQ(a.dParam3, b.dParam3);
    EXPECT_EQ(a.dParam4, b.dParam4);
    EXPECT_EQ(a.ddParam, b.ddParam);
}

TEST(VorenMessage, MakeFillsFieldsInRecordOrder) {
    const VORENMessage m = MakeVorenMessage(1, 2, 3, 4.5, 5.5, 6.5, 7.5, INT64_C(-4611686018427387904));
    EXPECT_EQ(m.MsgCode, 1);
    EXPECT_EQ(m.Param1, 2);
    EXPECT_EQ(m.Param2, 3);
    EXPECT_EQ(m.dParam1, 4.5);
    EXPECT_EQ(m.dParam2, 5.5);
    EXPECT_EQ(m.dParam3, 6.5);
    EXPECT_EQ(m.dParam4, 7.5);
    EXPECT_EQ(m.ddParam, INT64_C(-4611686018427387904));
}

TEST(MessageBus, SendWithoutSubscriberDoesNothing) {
    MessageManager bus;
    bus.Send(nullptr, Sample());
    EXPECT_EQ(bus.SubscriberCount(), 0u);
}

TEST(MessageBus, SubscribersRunInSubscriptionOrderAndSeeTheSameValues) {
    MessageManager bus;
    std::vector<std::pair<int, VORENMessage>> seen;
    auto a = bus.Subscribe([&](const VORENMessage& m) { seen.emplace_back(1, m); });
    auto b = bus.Subscribe([&](const VORENMessage& m) { seen.emplace_back(2, m); });
    auto c = bus.Subscribe([&](const VORENMessage& m) { seen.emplace_back(3, m); });
    bus.Send(nullptr, Sample());
    ASSERT_EQ(seen.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[static_cast<size_t>(i)].first, i + 1);
        ExpectSameMessage(seen[static_cast<size_t>(i)].second, Sample());
    }
}

TEST(MessageBus, HandlersReceiveTheSender) {
    MessageManager bus;
    int grid = 0;
    const void* got = &bus;
    auto s = bus.Subscribe([&](const void* sender, const VORENMessage&) { got = sender; });
    bus.Send(&grid, MakeVorenMessage(1038, 4));
    EXPECT_EQ(got, &grid);
}

TEST(MessageBus, TokenEndsSubscription) {
    MessageManager bus;
    int calls = 0;
    {
        auto s = bus.Subscribe([&](const VORENMessage&) { ++calls; });
        bus.Send(nullptr, Sample());
        EXPECT_EQ(bus.SubscriberCount(), 1u);
    }
    bus.Send(nullptr, Sample());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(bus.SubscriberCount(), 0u);

    auto s = bus.Subscribe([&](const VORENMessage&) { ++calls; });
    auto moved = std::move(s);
    EXPECT_FALSE(s.Active());
    EXPECT_TRUE(moved.Active());
    bus.Send(nullptr, Sample());
    EXPECT_EQ(calls, 2);
    moved.Reset();
    bus.Send(nullptr, Sample());
    EXPECT_EQ(calls, 2);
}

TEST(MessageBus, MoveAssignmentDropsTheOldSubscription) {
    MessageManager bus;
    std::string log;
    auto s = bus.Subscribe([&](const VORENMessage&) { log += 'a'; });
    s = bus.Subscribe([&](const VORENMessage&) { log += 'b'; });
    bus.Send(nullptr, Sample());
    EXPECT_EQ(log, "b");
    EXPECT_EQ(bus.SubscriberCount(), 1u);
}

TEST(MessageBus, UnsubscribingLaterHandlerInsideHandlerSkipsIt) {
    MessageManager bus;
    std::string log;
    MessageManager::Subscription second;
    auto first = bus.Subscribe([&](const VORENMessage&) {
        log += '1';
        second.Reset();
    });
    second = bus.Subscribe([&](const VORENMessage&) { log += '2'; });
    auto third = bus.Subscribe([&](const VORENMessage&) { log += '3'; });
    bus.Send(nullptr, Sample());
    EXPECT_EQ(log, "13");
}

TEST(MessageBus, HandlerMayDropItsOwnSubscription) {
    MessageManager bus;
    std::string log;
    MessageManager::Subscription self;
    self = bus.Subscribe([&](const VORENMessage&) {
        self.Reset(); // destroys nothing the running call still needs
        log += 's';
    });
    auto after = bus.Subscribe([&](const VORENMessage&) { log += 'a'; });
    bus.Send(nullptr, Sample());
    bus.Send(nullptr, Sample());
    EXPECT_EQ(log, "saa");
}

TEST(MessageBus, SubscribingInsideHandlerTakesEffectWithTheNextMessage) {
    MessageManager bus;
    std::string log;
    std::vector<MessageManager::Subscription> added;
    auto s = bus.Subscribe([&](const VORENMessage&) {
        log += 'o';
        added.push_back(bus.Subscribe([&](const VORENMessage&) { log += 'n'; }));
    });
    bus.Send(nullptr, Sample());
    EXPECT_EQ(log, "o");
    bus.Send(nullptr, Sample());
    EXPECT_EQ(log, "oon");
}

TEST(MessageBus, NestedSendDeliversInnerMessageFirst) {
    MessageManager bus;
    std::vector<int> codes;
    auto a = bus.Subscribe([&](const VORENMessage& m) {
        codes.push_back(m.MsgCode * 10 + 1);
        if (m.MsgCode == 1) bus.Send(nullptr, MakeVorenMessage(2));
    });
    auto b = bus.Subscribe([&](const VORENMessage& m) { codes.push_back(m.MsgCode * 10 + 2); });
    bus.Send(nullptr, MakeVorenMessage(1));
    EXPECT_EQ(codes, (std::vector<int>{11, 21, 22, 12}));
}

TEST(MessageBus, TokenMayOutliveItsManager) {
    MessageManager::Subscription s;
    {
        MessageManager bus;
        s = bus.Subscribe([](const VORENMessage&) {});
        EXPECT_TRUE(s.Active());
    }
    EXPECT_FALSE(s.Active());
    s.Reset();
}

TEST(MessageBus, SendVorenMessageUsesTheProcessWideManager) {
    std::vector<VORENMessage> got;
    const void* sender = nullptr;
    auto s = MessageManager::Default().Subscribe([&](const void* from, const VORENMessage& m) {
        sender = from;
        got.push_back(m);
    });
    int me = 0;
    SendVorenMessage(&me, 1052, -2, 1, 0.0, 0.0, 0.0, 0.0, int64_t(0x8000000000000001ULL));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(sender, &me);
    ExpectSameMessage(got[0], MakeVorenMessage(1052, -2, 1, 0, 0, 0, 0, int64_t(0x8000000000000001ULL)));
}

TEST(MessageBusDeathTest, SendingFromAnotherThreadStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            MessageManager bus;
            std::thread t([&] { bus.Send(nullptr, Sample()); });
            t.join();
        },
        "outside the GUI thread");
}

// ---- value helpers ----

TEST(ValueHelpers, BooleanSetters) {
    for (bool start : {false, true}) {
        bool b = start;
        SetTrue(b);
        EXPECT_TRUE(b);
        SetFalse(b);
        EXPECT_FALSE(b);
        b = start;
        ToggleBool(b);
        EXPECT_EQ(b, !start);
        ToggleBool(b);
        EXPECT_EQ(b, start);
    }
}

TEST(ValueHelpers, PointBuilders) {
    const T2DFPoint p2 = Point2D(1.5, -2.5);
    EXPECT_EQ(p2.X, 1.5);
    EXPECT_EQ(p2.Y, -2.5);
    T3DFPoint p3 = Point3D(1, 2, 3);
    EXPECT_EQ(p3.X, 1);
    EXPECT_EQ(p3.Y, 2);
    EXPECT_EQ(p3.Z, 3);
    SetPoint3D(p3, -4, 5.5, 6e10);
    EXPECT_EQ(p3.X, -4);
    EXPECT_EQ(p3.Y, 5.5);
    EXPECT_EQ(p3.Z, 6e10);
    const cRGB t = MakeInt3(10, -20, 30);
    EXPECT_EQ(t.Red, 10);
    EXPECT_EQ(t.Green, -20);
    EXPECT_EQ(t.Blue, 30);
}

TEST(DotFormat, DecimalPointUnderCommaLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    const std::string saved = old ? old : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5");

    TFormatSettings fs;
    fs.DecimalSeparator = ',';
    InitDotFormatSettings(fs);
    EXPECT_EQ(fs.DecimalSeparator, '.');
    EXPECT_EQ(DotFormat.FloatToStr(1.5), "1.5");
    EXPECT_EQ(fs.Format("%f", {1.5}), "1.50");
    double v = 0;
    EXPECT_TRUE(DotFormat.TryStrToFloat("1.5", v));
    EXPECT_EQ(v, 1.5);
    EXPECT_FALSE(DotFormat.TryStrToFloat("1,5", v));
    EXPECT_EQ(v, 1.5);
    std::setlocale(LC_ALL, saved.c_str());
}

} // namespace
