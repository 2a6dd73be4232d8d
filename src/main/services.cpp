#include "main/services.h"

#include <thread>

namespace brindle {

void ThreadTaskRunner::spawn(std::function<void()> task) {
  // The handle is not kept: a task lives until it has answered its call.
  std::thread(std::move(task)).detach();
}

}  // namespace brindle
