#pragma once
// How a notification travels from a task to its flow's window. Each message is
// a small struct that packs its payload into the two message parameters and
// unpacks it again in the window, so that neither side casts them by hand.
// Whether a message is sent or posted belongs to its struct: a payload that
// points into the worker's memory is only valid while the worker waits for the
// window, so such a message can only be sent (Notify checks it when compiling).
#include "platform/Types.h"

#include <string>

class CTask;

enum class Delivery { Sent, Posted };

struct MessageParams {
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// A message with no payload.
template <UINT Message, Delivery How>
struct EmptyNote {
    static constexpr UINT kMessage = Message;
    static constexpr Delivery kDelivery = How;
    static constexpr bool kCarriesPointer = false;

    MessageParams Pack() const { return {}; }
    static EmptyNote Unpack(WPARAM, LPARAM) { return {}; }
};

// A number in lParam (a count, an outcome, a status, a bound).
template <UINT Message, Delivery How>
struct NumberNote {
    static constexpr UINT kMessage = Message;
    static constexpr Delivery kDelivery = How;
    static constexpr bool kCarriesPointer = false;

    long value = 0;

    MessageParams Pack() const { return {0, static_cast<LPARAM>(value)}; }
    static NumberNote Unpack(WPARAM, LPARAM lParam) { return {static_cast<long>(lParam)}; }
};

// A code in wParam.
template <UINT Message, Delivery How>
struct CodeNote {
    static constexpr UINT kMessage = Message;
    static constexpr Delivery kDelivery = How;
    static constexpr bool kCarriesPointer = false;

    int code = 0;

    MessageParams Pack() const { return {static_cast<WPARAM>(code), 0}; }
    static CodeNote Unpack(WPARAM wParam, LPARAM) { return {static_cast<int>(wParam)}; }
};

// A code in wParam and a text (a path, a root) in lParam: always sent, as
// lParam points at the sender's string.
template <UINT Message>
struct TextNote {
    static constexpr UINT kMessage = Message;
    static constexpr Delivery kDelivery = Delivery::Sent;
    static constexpr bool kCarriesPointer = true;

    int code = 0;
    std::string text;

    MessageParams Pack() const { return {static_cast<WPARAM>(code), reinterpret_cast<LPARAM>(text.c_str())}; }
    static TextNote Unpack(WPARAM wParam, LPARAM lParam)
    {
        const auto* chars = reinterpret_cast<const char*>(lParam);
        return {static_cast<int>(wParam), chars != nullptr ? std::string(chars) : std::string()};
    }
};

inline constexpr UINT WM_TASK_STAGE = 0x8D01; // S  the starting task (CTask*), 0
inline constexpr UINT WM_FLOW_END = 0x8D02;   // P  0, 0

// A task announces its stage; the window reads its name while the task waits.
struct TaskStageNote {
    static constexpr UINT kMessage = WM_TASK_STAGE;
    static constexpr Delivery kDelivery = Delivery::Sent;
    static constexpr bool kCarriesPointer = true;

    const CTask* task = nullptr;

    MessageParams Pack() const { return {reinterpret_cast<WPARAM>(task), 0}; }
    static TaskStageNote Unpack(WPARAM wParam, LPARAM) { return {reinterpret_cast<const CTask*>(wParam)}; }
};

// The worker has left its chain.
using FlowEndNote = EmptyNote<WM_FLOW_END, Delivery::Posted>;
