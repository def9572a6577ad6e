#include "platform/MessageLoop.h"

#include "platform/posix/loop/EventLoop.h"

int RunMessageLoop() { return EventLoop::Current().Run(); }
