/*
 * Builds the handler for a column of a stored table. It also answers what the handler needs from
 * its owning table: whether a storage holds it, and the strategy its columns read through.
 */
#include "engine/table/typed_handler.h"

#include "engine/table/bytes_handler.h"
#include "engine/table/handler_sequence.h"
#include "engine/table/number_handler.h"
#include "engine/table/table_store.h"
#include "engine/table/string_handler.h"
#include "engine/table/subview_handler.h"

namespace lodex {

bool TypedHandler::IsPersistent() const { return owner_.PersistOf() != nullptr; }

Strategy* TypedHandler::ColumnStrategy() const {
  TableStore* persist = owner_.PersistOf();
  return persist == nullptr ? nullptr : &persist->GetStrategy();
}

char HandlerType(char type) {
  // StoredType maps the letter first, so letters that store alike share one handler. Any letter
  // still outside these seven falls back to an integer column.
  type = StoredType(type);
  switch (type) {
    case 'I':
    case 'F':
    case 'L':
    case 'D':
    case 'B':
    case 'S':
    case 'V':
      return type;
    default:
      return 'I';
  }
}

std::unique_ptr<Handler> CreateTypedHandler(const Property& prop, HandlerSequence& owner) {
  const char type = HandlerType(prop.Type());
  // The property is kept as is when its letter already matches the handler's; otherwise it is
  // rebuilt with that letter and the same name.
  const Property served = type == prop.Type() ? prop : Property(type, prop.Name());
  switch (type) {
    case 'B':
      return std::make_unique<BytesHandler>(served, owner);
    case 'S':
      return std::make_unique<StringHandler>(served, owner);
    case 'V':
      return std::make_unique<SubviewHandler>(served, owner);
    default:
      return std::make_unique<NumberHandler>(served, owner);
  }
}

}  // namespace lodex
