// The invalid-argument error and the message box with its replaceable handler.
#include "TqAfx.h"

#include <iostream>
#include <memory>
#include <mutex>

void AfxThrowInvalidArgException() { throw CInvalidArgException(); }

namespace {

int WriteToStandardError(const char* text, unsigned, unsigned) {
    std::cerr << (text ? text : "") << '\n';
    return IDOK;
}

// The handler lives behind a shared pointer: a caller takes its own reference under the lock and
// calls it outside, so a handler being replaced meanwhile stays alive until that call returns.
std::mutex g_handlerMutex;
std::shared_ptr<const TqMessageHandler> g_handler;

}  // namespace

TqMessageHandler TqSetMessageHandler(TqMessageHandler handler) {
    auto next = handler ? std::make_shared<const TqMessageHandler>(std::move(handler)) : nullptr;
    std::shared_ptr<const TqMessageHandler> previous;
    {
        std::lock_guard<std::mutex> lock(g_handlerMutex);
        previous = std::move(g_handler);
        g_handler = std::move(next);
    }
    return previous ? *previous : TqMessageHandler();
}

int AfxMessageBox(const char* text, unsigned type, unsigned helpContext) {
    std::shared_ptr<const TqMessageHandler> handler;
    {
        std::lock_guard<std::mutex> lock(g_handlerMutex);
        handler = g_handler;
    }
    if (!handler) return WriteToStandardError(text, type, helpContext);
    return (*handler)(text ? text : "", type, helpContext);
}
