// What the home state broadcasts to the open conversation screens.
#pragma once

#include <memory>
#include <QString>

namespace vesk {

struct MessageRecord;
struct MessageFrame;

struct HomeEvent {
    enum class Type {
        Updating, // "_main_updating": the node socket is down (true) or connected again (false)
        Text,     // "_text": a text that every listening conversation sends into its own chat
        Message,  // a received, stored message
        Echo,     // the server's echo of an own frame (Payload "")
    };
    Type type = Type::Updating;
    bool updating = false;
    QString text;
    std::shared_ptr<const MessageRecord> message;
    std::shared_ptr<const MessageFrame> echo;
};

} // namespace vesk
