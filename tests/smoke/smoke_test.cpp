#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ardvex/testing/tiny_model.hpp"
#include "llama.h"
#include "onnxruntime_c_api.h"

namespace {

// Greedy generation of n tokens after the prompt; returns the token ids.
std::vector<llama_token> generate_greedy(const std::filesystem::path& model_path, int n) {
  llama_model_params mp = llama_model_default_params();
  llama_model* model = llama_model_load_from_file(model_path.c_str(), mp);
  EXPECT_NE(model, nullptr);
  if (!model) return {};
  llama_context_params cp = llama_context_default_params();
  cp.n_ctx = 256;
  cp.n_threads = 2;
  llama_context* ctx = llama_init_from_model(model, cp);
  EXPECT_NE(ctx, nullptr);
  const llama_vocab* vocab = llama_model_get_vocab(model);

  const std::string prompt = "Hello, world";
  std::vector<llama_token> tokens(64);
  const int n_prompt = llama_tokenize(vocab, prompt.c_str(), static_cast<int32_t>(prompt.size()),
                                      tokens.data(), static_cast<int32_t>(tokens.size()), true, false);
  EXPECT_GT(n_prompt, 0);
  tokens.resize(static_cast<size_t>(n_prompt));

  llama_sampler* sampler = llama_sampler_init_greedy();
  std::vector<llama_token> out;
  llama_batch batch = llama_batch_get_one(tokens.data(), static_cast<int32_t>(tokens.size()));
  llama_token next = 0;
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(llama_decode(ctx, batch), 0);
    next = llama_sampler_sample(sampler, ctx, -1);
    out.push_back(next);
    batch = llama_batch_get_one(&next, 1);
  }
  llama_sampler_free(sampler);
  llama_free(ctx);
  llama_model_free(model);
  return out;
}

TEST(SmokeLlama, GreedyGenerationIsRepeatable) {
  llama_backend_init();
  const auto first = generate_greedy(ardvex::testing::tiny_chat_model(), 8);
  const auto second = generate_greedy(ardvex::testing::tiny_chat_model(), 8);
  ASSERT_EQ(first.size(), 8u);
  EXPECT_EQ(first, second);
}

TEST(SmokeLlama, ChatModelCarriesChatTemplate) {
  llama_model_params mp = llama_model_default_params();
  mp.vocab_only = true;
  llama_model* model = llama_model_load_from_file(ardvex::testing::tiny_chat_model().c_str(), mp);
  ASSERT_NE(model, nullptr);
  const char* tmpl = llama_model_chat_template(model, nullptr);
  ASSERT_NE(tmpl, nullptr);
  EXPECT_NE(std::string(tmpl).find("im_start"), std::string::npos);
  llama_model_free(model);
}

TEST(SmokeLlama, EmbeddingModelProducesVector) {
  llama_model_params mp = llama_model_default_params();
  llama_model* model =
      llama_model_load_from_file((ardvex::testing::test_models_dir() / "tiny-bert.gguf").c_str(), mp);
  ASSERT_NE(model, nullptr);
  llama_context_params cp = llama_context_default_params();
  cp.embeddings = true;
  cp.n_ctx = 128;
  llama_context* ctx = llama_init_from_model(model, cp);
  ASSERT_NE(ctx, nullptr);
  const llama_vocab* vocab = llama_model_get_vocab(model);
  std::vector<llama_token> tokens(32);
  const std::string text = "local models";
  const int n = llama_tokenize(vocab, text.c_str(), static_cast<int32_t>(text.size()), tokens.data(), 32, true, false);
  ASSERT_GT(n, 0);
  ASSERT_EQ(llama_decode(ctx, llama_batch_get_one(tokens.data(), n)), 0);
  const float* emb = llama_get_embeddings_seq(ctx, 0);
  ASSERT_NE(emb, nullptr);
  EXPECT_EQ(llama_model_n_embd(model), 64);
  llama_free(ctx);
  llama_model_free(model);
}

TEST(SmokeOnnxRuntime, LoadsBesideExecutableAndReportsVersion) {
  const auto lib = ardvex::testing::test_bin_dir() / "libonnxruntime.so";
  void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  using GetApiBase = const OrtApiBase* (*)();
  auto get_api_base = reinterpret_cast<GetApiBase>(dlsym(handle, "OrtGetApiBase"));
  ASSERT_NE(get_api_base, nullptr);
  EXPECT_STREQ(get_api_base()->GetVersionString(), "1.30.0");
  EXPECT_NE(get_api_base()->GetApi(ORT_API_VERSION), nullptr);
}

TEST(SmokeSqlite, Fts5TrigramTableMatchesSubstrings) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  char* err = nullptr;
  const char* sql =
      "CREATE VIRTUAL TABLE t USING fts5(body, tokenize='trigram');"
      "INSERT INTO t(body) VALUES ('本地模型引擎'), ('knowledge base');";
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE t MATCH ?", -1, &stmt, nullptr), SQLITE_OK);
  sqlite3_bind_text(stmt, 1, "模型引", -1, SQLITE_STATIC);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 1);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

}  // namespace
