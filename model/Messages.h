#pragma once
// The application message bus: components broadcast a VORENMessage and the
// windows that care subscribe to it. Sending is synchronous, on the GUI thread,
// in subscription order, over a snapshot of the subscribers, so handlers may
// open dialogs, send messages and subscribe or unsubscribe while it runs.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace voren {

struct VORENMessage {
    int32_t MsgCode = 0;
    int32_t Param1 = 0;
    int32_t Param2 = 0;
    double dParam1 = 0.0;
    double dParam2 = 0.0;
    double dParam3 = 0.0;
    double dParam4 = 0.0;
    int64_t ddParam = 0;
};

// Direct callback through which a view panel reports to its window; empty when nobody listens.
using VORENNotifyProc = std::function<void(const VORENMessage&)>;

// Codes carried by the bus and by the panels' callbacks.
namespace msg {
inline constexpr int32_t ColorTableChanged = 1026;
inline constexpr int32_t CTWindowChanged = 1027;
inline constexpr int32_t RedrawGridRow = 1038;
inline constexpr int32_t SaveDiscardingResults = 1039;
inline constexpr int32_t StructuresChanged = 1040;
inline constexpr int32_t MacroFileChanged = 1041;
inline constexpr int32_t MouseDown = 1044;
inline constexpr int32_t MouseMove = 1045;
inline constexpr int32_t MouseUp = 1046;
inline constexpr int32_t SaveRequest = 1047;
inline constexpr int32_t StructureVisibilityChanged = 1052;
inline constexpr int32_t MoveSlices = 1054;
inline constexpr int32_t MacroSimulationFinished = 1055;
// Param1 of MacroSimulationFinished: the runner has recorded the run in the
// project file itself (with its results, as one change).
inline constexpr int32_t RunRecorded = 1;
} // namespace msg

VORENMessage MakeVorenMessage(int32_t MsgCode, int32_t Param1 = 0, int32_t Param2 = 0, double dParam1 = 0.0,
                              double dParam2 = 0.0, double dParam3 = 0.0, double dParam4 = 0.0,
                              int64_t ddParam = 0);

class MessageManager {
public:
    // `sender` identifies the sending object (a grid, a window); it may be null.
    using Handler = std::function<void(const void* sender, const VORENMessage&)>;
    using SimpleHandler = std::function<void(const VORENMessage&)>;

    // A subscription lasts as long as its token; destroying or resetting the
    // token unsubscribes. Tokens may outlive their manager.
    class Subscription {
    public:
        Subscription() = default;
        ~Subscription() { Reset(); }
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

        void Reset();
        bool Active() const;

    private:
        friend class MessageManager;
        struct Entry;
        struct State;
        Subscription(std::weak_ptr<State> state, std::shared_ptr<Entry> entry);
        std::weak_ptr<State> state_;
        std::shared_ptr<Entry> entry_;
    };

    MessageManager();
    ~MessageManager();
    MessageManager(const MessageManager&) = delete;
    MessageManager& operator=(const MessageManager&) = delete;

    [[nodiscard]] Subscription Subscribe(Handler handler);
    [[nodiscard]] Subscription Subscribe(SimpleHandler handler);

    // Calls every handler subscribed before the call, in subscription order,
    // skipping those unsubscribed meanwhile. Handlers added during the call
    // see the next message. GUI thread only. An exception from a handler
    // (only the macro abort may leave one) ends the delivery and reaches the sender.
    void Send(const void* sender, const VORENMessage& message);

    std::size_t SubscriberCount() const;

    // The process-wide manager.
    static MessageManager& Default();

private:
    std::shared_ptr<Subscription::State> state_;
};

// Builds the message and sends it through the process-wide manager.
void SendVorenMessage(const void* Sender, int32_t MsgCode, int32_t Param1 = 0, int32_t Param2 = 0,
                      double dParam1 = 0.0, double dParam2 = 0.0, double dParam3 = 0.0, double dParam4 = 0.0,
                      int64_t ddParam = 0);

// A request is a message whose listener says whether it did what was asked:
// the save request (1047) and the record of a macro's finished run (1055)
// answer whether the project file was written. The answer belongs to the
// request being delivered; messages sent meanwhile carry none.
enum class RequestAnswer {
    None,   // no listener answered
    Done,   // done
    Failed, // not done; the listener has reported why
};
RequestAnswer SendVorenRequest(const void* Sender, int32_t MsgCode, int32_t Param1 = 0, int32_t Param2 = 0,
                               double dParam1 = 0.0);
// A listener's answer to the request being delivered (nothing outside one);
// a failure sticks.
void AnswerVorenRequest(bool done);

// Asks the main window to save the current project at once (1047 with 1, 1
// and 1.0: outdated results deleted without asking). True when the project
// file was written. Otherwise the reason has been reported: by the save
// itself, or here ("Error: The project was not saved") when no listener saved.
bool RequestProjectSave(const void* Sender);
inline constexpr const char* ProjectNotSaved = "Error: The project was not saved";

} // namespace voren
