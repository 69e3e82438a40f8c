#include "model/Messages.h"

#include "model/GuiThread.h"
#include "model/UiServices.h"

#include <algorithm>
#include <utility>

namespace voren {

struct MessageManager::Subscription::Entry {
    Handler handler;
    bool active = true;
};

struct MessageManager::Subscription::State {
    std::vector<std::shared_ptr<Entry>> entries;
};

VORENMessage MakeVorenMessage(int32_t MsgCode, int32_t Param1, int32_t Param2, double dParam1, double dParam2,
                              double dParam3, double dParam4, int64_t ddParam) {
    VORENMessage m;
    m.MsgCode = MsgCode;
    m.Param1 = Param1;
    m.Param2 = Param2;
    m.dParam1 = dParam1;
    m.dParam2 = dParam2;
    m.dParam3 = dParam3;
    m.dParam4 = dParam4;
    m.ddParam = ddParam;
    return m;
}

MessageManager::Subscription::Subscription(std::weak_ptr<State> state, std::shared_ptr<Entry> entry)
    : state_(std::move(state)), entry_(std::move(entry)) {}

MessageManager::Subscription::Subscription(Subscription&& other) noexcept
    : state_(std::move(other.state_)), entry_(std::move(other.entry_)) {}

MessageManager::Subscription& MessageManager::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        Reset();
        state_ = std::move(other.state_);
        entry_ = std::move(other.entry_);
    }
    return *this;
}

void MessageManager::Subscription::Reset() {
    if (!entry_) return;
    RequireGuiThread("MessageManager unsubscribe");
    entry_->active = false;
    if (auto state = state_.lock()) {
        auto& v = state->entries;
        v.erase(std::remove(v.begin(), v.end(), entry_), v.end());
    }
    entry_.reset();
    state_.reset();
}

bool MessageManager::Subscription::Active() const {
    return entry_ && entry_->active && !state_.expired();
}

MessageManager::MessageManager() : state_(std::make_shared<Subscription::State>()) {}

MessageManager::~MessageManager() {
    for (auto& e : state_->entries) e->active = false;
}

MessageManager::Subscription MessageManager::Subscribe(Handler handler) {
    RequireGuiThread("MessageManager::Subscribe");
    auto entry = std::make_shared<Subscription::Entry>();
    entry->handler = std::move(handler);
    entry->active = static_cast<bool>(entry->handler);
    if (!entry->active) return {};
    state_->entries.push_back(entry);
    return Subscription(state_, std::move(entry));
}

MessageManager::Subscription MessageManager::Subscribe(SimpleHandler handler) {
    if (!handler) return {};
    return Subscribe(Handler([h = std::move(handler)](const void*, const VORENMessage& m) { h(m); }));
}

void MessageManager::Send(const void* sender, const VORENMessage& message) {
    RequireGuiThread("SendVorenMessage");
    if (state_->entries.empty()) return;
    // The snapshot keeps every entry (and its handler) alive for the whole
    // delivery, also when a handler drops its own subscription.
    const std::vector<std::shared_ptr<Subscription::Entry>> snapshot = state_->entries;
    for (const auto& e : snapshot) {
        if (e->active) e->handler(sender, message);
    }
}

std::size_t MessageManager::SubscriberCount() const {
    return state_->entries.size();
}

MessageManager& MessageManager::Default() {
    static MessageManager manager;
    return manager;
}

namespace {

// The answer of the request being delivered; null outside a request.
RequestAnswer* g_answer = nullptr;

// Points the answer at `slot` for a scope (also when a handler throws).
class AnswerScope {
public:
    explicit AnswerScope(RequestAnswer* slot) : outer_(g_answer) { g_answer = slot; }
    ~AnswerScope() { g_answer = outer_; }
    AnswerScope(const AnswerScope&) = delete;
    AnswerScope& operator=(const AnswerScope&) = delete;

private:
    RequestAnswer* outer_;
};

} // namespace

void SendVorenMessage(const void* Sender, int32_t MsgCode, int32_t Param1, int32_t Param2, double dParam1,
                      double dParam2, double dParam3, double dParam4, int64_t ddParam) {
    AnswerScope none(nullptr);
    MessageManager::Default().Send(
        Sender, MakeVorenMessage(MsgCode, Param1, Param2, dParam1, dParam2, dParam3, dParam4, ddParam));
}

RequestAnswer SendVorenRequest(const void* Sender, int32_t MsgCode, int32_t Param1, int32_t Param2,
                               double dParam1) {
    RequestAnswer answer = RequestAnswer::None;
    AnswerScope scope(&answer);
    MessageManager::Default().Send(Sender, MakeVorenMessage(MsgCode, Param1, Param2, dParam1));
    return answer;
}

void AnswerVorenRequest(bool done) {
    RequireGuiThread("AnswerVorenRequest");
    if (!g_answer) return;
    if (!done)
        *g_answer = RequestAnswer::Failed;
    else if (*g_answer == RequestAnswer::None)
        *g_answer = RequestAnswer::Done;
}

bool RequestProjectSave(const void* Sender) {
    switch (SendVorenRequest(Sender, msg::SaveRequest, 1, 1, 1.0)) {
    case RequestAnswer::Done:
        return true;
    case RequestAnswer::Failed:
        return false;
    case RequestAnswer::None:
        break;
    }
    ReportToUser(koError, ProjectNotSaved);
    return false;
}

} // namespace voren
