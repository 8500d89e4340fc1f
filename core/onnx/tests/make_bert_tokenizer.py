#!/usr/bin/python3
"""Writes a BERT-style tokenizer.json from a BERT vocabulary GGUF file.

Usage: make_bert_tokenizer.py <gguf-py folder> <vocab .gguf> <output .json>

The GGUF file stores word-piece tokens with a word-start marker ("\u2581word")
instead of the continuation prefix ("##piece"); bracketed tokens such as
"[UNK]" are stored as they are. This script turns them back.
"""
import json
import sys


def main():
    gguf_py, vocab_path, out_path = sys.argv[1:4]
    sys.path.insert(0, gguf_py)
    import gguf  # noqa: E402  (found through the path above)

    reader = gguf.GGUFReader(vocab_path)
    field = reader.fields["tokenizer.ggml.tokens"]
    stored = [bytes(field.parts[i]).decode("utf-8") for i in field.data]

    def scalar(key):
        f = reader.fields[key]
        return int(f.parts[f.data[0]][0])

    def unmark(token):
        if token.startswith("[") and token.endswith("]"):
            return token
        if token.startswith("\u2581"):
            return token[1:]
        return "##" + token

    vocab = {}
    for token_id, token in enumerate(stored):
        vocab.setdefault(unmark(token), token_id)

    special_ids = sorted({scalar("tokenizer.ggml." + k) for k in (
        "padding_token_id", "unknown_token_id", "cls_token_id", "seperator_token_id", "mask_token_id")})
    added = [{"id": i, "content": stored[i], "single_word": False, "lstrip": False, "rstrip": False,
              "normalized": False, "special": True} for i in special_ids]
    cls = stored[scalar("tokenizer.ggml.cls_token_id")]
    sep = stored[scalar("tokenizer.ggml.seperator_token_id")]
    doc = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": added,
        "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True,
                       "strip_accents": None, "lowercase": True},
        "pre_tokenizer": {"type": "BertPreTokenizer"},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": cls, "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                       {"SpecialToken": {"id": sep, "type_id": 0}}],
            "pair": [],
            "special_tokens": {},
        },
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "model": {"type": "WordPiece", "unk_token": stored[scalar("tokenizer.ggml.unknown_token_id")],
                  "continuing_subword_prefix": "##", "max_input_chars_per_word": 100, "vocab": vocab},
    }
    with open(out_path, "w", encoding="utf-8") as out:
        json.dump(doc, out, ensure_ascii=False, indent=1)


if __name__ == "__main__":
    main()
