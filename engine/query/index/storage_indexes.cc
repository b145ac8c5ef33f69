// The members of Storage that own and store its declared indexes: a storage keeps them, and
// writes their changed maps with each commit, but they are built of the views above it.
#include "engine/db/storage.h"
#include "engine/query/index/declared_index.h"

namespace lodex {

void Storage::IndexesDeleter::operator()(StorageIndexes* indexes) const { delete indexes; }

void Storage::OpenIndexes() { indexes_.reset(new StorageIndexes(*this)); }

void Storage::StoreIndexes() { indexes_->StoreChanged(); }

IndexCatalog& Storage::DeclaredIndexes() const { return *indexes_; }

}  // namespace lodex
