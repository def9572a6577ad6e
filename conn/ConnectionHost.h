// What a connection asks of the server it belongs to, at the named moments
// of its life, beyond what its response asks (CAnswerSources): the storage
// to send from once its request is complete, the body's file once done
// (GiveBackFile), the list to wait in for its client's close once its
// response is out, and the output it leaves as it ends. The server's shared
// state (net/ServerShared) implements it and outlives every connection; a
// connection keeps a reference and owns nothing of it.
#pragma once

#include "platform/CByteArray.h"
#include "response/AnswerSources.h"

class CClosingConnections;

class CConnectionHost : public CAnswerSources {
 public:
  // The request is complete and output, empty, is about to be filled: it
  // takes over the storage an ended connection left, if any, so that a
  // server answering one request after another allocates no output.
  virtual void RequestComplete(CByteArray& output) = 0;
  // The connection ends: the host may keep output's storage for the next
  // one (RequestComplete); output is the host's to empty.
  virtual void ConnectionEnded(CByteArray& output) = 0;
  // Where a connection whose response is out waits for its client's close
  // (CRequestSocket::ResponseOut), on the systems where it does.
  virtual CClosingConnections& ClosingConnections() = 0;

 protected:
  CConnectionHost() = default;
  ~CConnectionHost() = default;
};
