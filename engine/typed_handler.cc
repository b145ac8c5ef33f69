/*
 * Chooses the handler class for a column from the property's type letter as given. It also tells
 * whether the owning table has a persist and, if so, which strategy its columns use.
 */
#include "engine/typed_handler.h"

#include "engine/bytes_handler.h"
#include "engine/handler_sequence.h"
#include "engine/number_handler.h"
#include "engine/persist.h"
#include "engine/string_handler.h"
#include "engine/subview_handler.h"

namespace lodex {

bool TypedHandler::IsPersistent() const { return owner_.PersistOf() != nullptr; }

Strategy* TypedHandler::ColumnStrategy() const {
  Persist* persist = owner_.PersistOf();
  return persist == nullptr ? nullptr : &persist->GetStrategy();
}

std::unique_ptr<Handler> CreateTypedHandler(const Property& prop, HandlerSequence& owner) {
  switch (prop.Type()) {
    case 'I':
    case 'F':
    case 'L':
    case 'D':
      return std::make_unique<NumberHandler>(prop, owner);
    case 'B':
      return std::make_unique<BytesHandler>(prop, owner);
    case 'S':
      return std::make_unique<StringHandler>(prop, owner);
    case 'V':
      return std::make_unique<SubviewHandler>(prop, owner);
    default:
      // Any letter not listed above, 'M' among them, is served as an integer column under the same
      // name.
      return std::make_unique<NumberHandler>(Property('I', prop.Name()), owner);
  }
}

}  // namespace lodex
