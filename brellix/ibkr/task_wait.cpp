#include "brellix/ibkr/task_wait.hpp"

namespace brellix {

bool SessionShutdown::fired() {
  if (!rx_.valid())
    return false;
  if (rx_.is_closed())
    return true;
  return rx_.borrow_and_update();
}

}  // namespace brellix
