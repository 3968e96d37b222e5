// A listener on loopback with a connected client and the accepted server end.
#pragma once

#include "platform/socket.h"

namespace tovak::testing {

struct LoopbackPair {
    platform::Socket listener;
    platform::Socket client;
    platform::Socket server;
    bool Open() {
        return listener.Create() && listener.BindAnyAddress(0) && listener.Listen(1) &&
               client.Connect(platform::kLoopbackAddress, listener.LocalPort()) &&
               listener.Accept(&server, nullptr);
    }
};

}  // namespace tovak::testing
