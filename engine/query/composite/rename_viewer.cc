/*
 * Builds the renaming view by showing each base property as itself, except the one whose id
 * matches oldProp. That one is shown as newProp but is still read from the base as the old
 * property.
 */
#include "engine/query/composite/rename_viewer.h"

namespace lodex {

View View::Rename(const Property& oldProp, const Property& newProp) const {
  return View(std::make_unique<RenameViewer>(*this, oldProp, newProp));
}

RenameViewer::RenameViewer(const View& base, const Property& oldProp, const Property& newProp)
    : base_(base) {
  for (int i = 0; i < base.PropertyCount(); ++i) {
    const Property prop = base.PropertyAt(i);
    layout_.Add(prop.Id() == oldProp.Id() ? newProp : prop, 0, prop);
  }
}

}  // namespace lodex
