// "viewer_admin": handed to the viewer service, which answers it itself.
#include "engine.h"
#include "viewers/viewer_admin.h"

namespace vey {

Engine::Result Engine::op_viewer_admin(const json& data) {
  viewers_->handle(serving_id_, data, viewers::ViewerSettings{settings_.use_api, settings_.api_url, settings_.username});
  return json(json::value_t::discarded);
}

}  // namespace vey
