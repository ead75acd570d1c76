// What a call of the wall tells a network wall, when the door has one: the
// start of the call (before the wall is first read) and each post stored.
// The wall itself knows nothing of networks; the door's program plugs an
// implementation in.
#pragma once

#include <string>

namespace graffito::wall {

struct WallSession;

class NetworkHooks {
 public:
  virtual ~NetworkHooks() = default;
  // At the start of a call, before the wall is read. Never ends the call.
  virtual void CallStarts(WallSession& session) = 0;
  // After a post is stored on the wall and logged: the poster's name (empty
  // when hidden) and the text as stored. Never waits for the network and
  // never fails the post.
  virtual void Posted(WallSession& session, const std::string& name, const std::string& text) = 0;
};

}  // namespace graffito::wall
