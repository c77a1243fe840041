#include "amqp/Deadline.h"

namespace QvMT4Connector::Amqp {

namespace {
thread_local const Deadline* innermost = nullptr;
}

CallDeadline::CallDeadline(Deadline d) : outer_(innermost), mine_(outer_ && outer_->at() < d.at() ? *outer_ : d) {
  innermost = &mine_;
}

CallDeadline::~CallDeadline() { innermost = outer_; }

Deadline CallDeadline::current() { return innermost ? *innermost : Deadline::never(); }

}  // namespace QvMT4Connector::Amqp
