// Character classes of the tokenizer.json format, answered by ICU.
#pragma once

#include <string>

namespace ardvex::onnx {

bool is_unicode_space(char32_t c);        // the White_Space property
bool is_other_category(char32_t c);       // general category C (Cc, Cf, Cs, Co, Cn)
bool is_mark(char32_t c);                 // general category M
bool is_unicode_punctuation(char32_t c);  // general category P
bool is_word_char(char32_t c);            // letter, digit or "_"
bool is_numeric(char32_t c);              // general category N
bool is_cjk_ideograph(char32_t c);        // the CJK blocks that BERT sets apart
bool is_bert_punctuation(char32_t c);     // ASCII punctuation or category P

// The full lower-case mapping of one character, which may be longer.
std::u32string lower_case(char32_t c);

}  // namespace ardvex::onnx
