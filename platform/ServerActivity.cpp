#include "platform/ServerActivity.h"

ServerActivity& ProcessServerActivity() {
  static ServerActivity activity;
  return activity;
}
