#include "platform/MessageLoop.h"

#include "platform/posix/EventLoop.h"

int RunMessageLoop() { return EventLoop::Current().Run(); }
