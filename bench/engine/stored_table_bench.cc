// Stored tables through the sequence interface against three plain std::vectors doing the same work:
// appending 1M rows of (I, a 16-byte S, D) one row at a time (or growing the table first and writing
// the cells), and reading them back in row order.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/table/handler_sequence.h"

namespace lodex {
namespace {

constexpr int32_t kRows = 1 << 20;

std::string TextOf(int32_t row) {
  char text[17];
  std::snprintf(text, sizeof text, "name-%011d", row);
  return text;
}

struct Columns {
  Property id{'I', "id"};
  Property name{'S', "name"};
  Property weight{'D', "weight"};
};

// Appends kRows rows to `table`, each first assembled in a one-row table as a script's row would be.
void Append(HandlerSequence& table, const Columns& columns) {
  SequenceRef<HandlerSequence> row(new HandlerSequence());
  row->SetRowCount(1);
  for (int32_t i = 0; i < kRows; ++i) {
    std::string text = TextOf(i);
    double weight = i * 0.5;
    row->SetValue(0, columns.id, Bytes(&i, sizeof i, false));
    row->SetValue(0, columns.name, Bytes(text.c_str(), static_cast<int32_t>(text.size() + 1), false));
    row->SetValue(0, columns.weight, Bytes(&weight, sizeof weight, false));
    table.InsertRows(table.RowCount(), Cursor{row.get(), 0}, 1);
  }
}

void BM_TableAppend(benchmark::State& state) {
  Columns columns;
  for (auto _ : state) {
    SequenceRef<HandlerSequence> table(new HandlerSequence());
    Append(*table, columns);
    benchmark::DoNotOptimize(table->RowCount());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_TableAppend)->Unit(benchmark::kMillisecond);

// The same rows written cell by cell into a table first grown to kRows default rows.
void BM_TableGrowThenWrite(benchmark::State& state) {
  Columns columns;
  for (auto _ : state) {
    SequenceRef<HandlerSequence> table(new HandlerSequence());
    if (!table->Resize(kRows)) state.SkipWithError("resize failed");
    for (int32_t i = 0; i < kRows; ++i) {
      std::string text = TextOf(i);
      double weight = i * 0.5;
      table->SetValue(i, columns.id, Bytes(&i, sizeof i, false));
      table->SetValue(i, columns.name, Bytes(text.c_str(), static_cast<int32_t>(text.size() + 1), false));
      table->SetValue(i, columns.weight, Bytes(&weight, sizeof weight, false));
    }
    benchmark::DoNotOptimize(table->RowCount());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_TableGrowThenWrite)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same rows in three plain vectors, the yardstick.
struct Vectors {
  std::vector<int32_t> ids;
  std::vector<std::string> names;
  std::vector<double> weights;

  void Fill() {
    for (int32_t i = 0; i < kRows; ++i) {
      ids.push_back(i);
      names.push_back(TextOf(i));
      weights.push_back(i * 0.5);
    }
  }
};

void BM_VectorsAppend(benchmark::State& state) {
  for (auto _ : state) {
    Vectors vectors;
    vectors.Fill();
    benchmark::DoNotOptimize(vectors.ids.data());
    benchmark::DoNotOptimize(vectors.names.data());
    benchmark::DoNotOptimize(vectors.weights.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_VectorsAppend)->Unit(benchmark::kMillisecond);

void BM_TableRead(benchmark::State& state) {
  Columns columns;
  SequenceRef<HandlerSequence> table(new HandlerSequence());
  Append(*table, columns);
  for (auto _ : state) {
    int64_t ids = 0;
    int64_t length = 0;
    double weights = 0;
    Bytes item;
    for (int32_t i = 0; i < kRows; ++i) {
      int32_t id = 0;
      (void)table->GetValue(i, columns.id.Id(), item);
      std::memcpy(&id, item.Contents(), sizeof id);
      ids += id;
      (void)table->GetValue(i, columns.name.Id(), item);
      length += item.Size() + item.Contents()[0];
      double weight = 0;
      (void)table->GetValue(i, columns.weight.Id(), item);
      std::memcpy(&weight, item.Contents(), sizeof weight);
      weights += weight;
    }
    benchmark::DoNotOptimize(ids);
    benchmark::DoNotOptimize(length);
    benchmark::DoNotOptimize(weights);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_TableRead)->Unit(benchmark::kMillisecond);

void BM_VectorsRead(benchmark::State& state) {
  Vectors vectors;
  vectors.Fill();
  const auto& [ids, names, weights] = vectors;
  for (auto _ : state) {
    int64_t idSum = 0;
    int64_t length = 0;
    double weightSum = 0;
    for (int32_t i = 0; i < kRows; ++i) {
      idSum += ids[i];
      length += static_cast<int64_t>(names[i].size() + 1) + names[i][0];
      weightSum += weights[i];
    }
    benchmark::DoNotOptimize(idSum);
    benchmark::DoNotOptimize(length);
    benchmark::DoNotOptimize(weightSum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_VectorsRead)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lodex
