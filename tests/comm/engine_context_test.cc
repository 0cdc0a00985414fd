// An engine context keeps its engine to itself: a manager on a handle's
// context makes only the handle's kind, on the context's own table, never in
// the classic one, and its reports reach the context's receivers only.
#include "comm/engine_context.h"

#include <gtest/gtest.h>

#include <string>

#include "comm/classic_ports.h"
#include "comm/qvcomm.h"
#include "comm/recording_transport.h"
#include "support/callback_registry.h"

namespace {

int g_classicMessages = 0;
void QVLNK_CALLBACK ClassicMessage(const char*) { ++g_classicMessages; }

TEST(EngineContext, AManagerOnAHandlesContextStaysOnItsTable) {
    TRecordingTransport::Live() = 0;
    ASSERT_EQ(g_nPortRef, 0);
    {
        TEngineContext ctx(IF_NET, &TRecordingTransport::Make);
        TQVComm comm(ctx);
        // Only the context's kind is made, and only in its table.
        for (int32_t k = 0; k < QV_KIND_COUNT; ++k) EXPECT_EQ(ctx.Ports.Get(k) != nullptr, k == IF_NET) << k;
        EXPECT_EQ(ctx.Ports.nRef, QV_KIND_COUNT);
        EXPECT_EQ(g_nPortRef, 0);
        for (int32_t k = 0; k < QV_KIND_COUNT; ++k) EXPECT_EQ(g_PortTable[k], nullptr) << k;
        EXPECT_TRUE(ctx.Ports.IsSetUp());
        EXPECT_FALSE(PortTableIsSetUp());   // a handle's table has no event pump
        comm.Setting.IF = IF_NET;
        EXPECT_EQ(comm.Open(), 1);
        EXPECT_EQ(ctx.Ports.GetIsOpen(IF_NET), 1);
        // Another kind answers as a kind without a transport.
        comm.Setting.IF = IF_COM;
        EXPECT_EQ(comm.Open(), -1);
        comm.Setting.IF = IF_NET;
        EXPECT_EQ(comm.Close(), 1);
    }
    EXPECT_EQ(TRecordingTransport::Live(), 0);
}

TEST(EngineContext, ReportsGoToTheContextsReceiversOnly) {
    g_classicMessages = 0;
    SetMessageCallback(&ClassicMessage);
    TEngineContext ctx(IF_NET, &TRecordingTransport::Make);
    std::string messages;
    int32_t lastProgress = -1, plain = -1;
    ctx.Reports.message = [&](const char* text) { messages += text; };
    ctx.Reports.progress = [&](int32_t p, int32_t, int32_t, int32_t, int32_t) { lastProgress = p; };
    ctx.Reports.plainProgress = [&](int32_t v) { plain = v; };
    ctx.Message("one\n");
    ctx.Progress(0, 0, 4, 0);
    ctx.PlainProgress(300);
    EXPECT_EQ(messages, "one\n");
    EXPECT_EQ(lastProgress, 1000);
    EXPECT_EQ(plain, 300);
    EXPECT_EQ(g_classicMessages, 0);
    // The classic context's receivers are the registered callbacks.
    ClassicContext().Message("two\n");
    EXPECT_EQ(g_classicMessages, 1);
    SetMessageCallback(nullptr);
}

}  // namespace
