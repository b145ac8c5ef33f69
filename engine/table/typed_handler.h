#pragma once

#include <memory>

#include "engine/table/handler.h"

namespace lodex {

class HandlerSequence;
class Strategy;

// A handler serving a column of a stored table (HandlerSequence). The owning table gives the storage's
// persist (its columns read through the persist's strategy) and the scratch buffer in which items
// that are not contiguous in memory are assembled.
class TypedHandler : public Handler {
 public:
  // REQUIRES: `owner` outlives this handler (the table owns it).
  TypedHandler(const Property& prop, HandlerSequence& owner) : Handler(prop), owner_(owner) {}

  // True exactly when the owning table belongs to a storage.
  bool IsPersistent() const override;

 protected:
  HandlerSequence& Owner() const { return owner_; }
  // The strategy new columns read through, or null for a table outside a storage.
  Strategy* ColumnStrategy() const;

 private:
  HandlerSequence& owner_;
};

// Makes the handler for `prop` in `owner`, chosen by its type letter: numbers for I, F, L and D, byte
// strings for B and M, texts for S, subviews for V, and for any other letter a number handler. The
// handler serves the property of the same name with the letter HandlerType gives.
std::unique_ptr<Handler> CreateTypedHandler(const Property& prop, HandlerSequence& owner);

// The type letter of the handler that CreateTypedHandler makes for a property of type `type`.
char HandlerType(char type);

}  // namespace lodex
