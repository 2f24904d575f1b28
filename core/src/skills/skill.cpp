/*
 * Supplies the five built-in skills as ready-made configurations. Each factory returns a new
 * SkillConfig that holds a fixed name, a short description and a system prompt. All five are built
 * through one helper, so none of them sets anything beyond those three. A fresh value comes back
 * on every call, so changing a returned config does not affect later calls.
 */
#include "corvane/skills/skill.hpp"

namespace corvane::skills {

namespace {
SkillConfig builtin(const char* name, const char* description, const char* prompt) {
  // Only the name, description and system prompt are set; every other field keeps whatever
  // SkillConfig's constructor gives it.
  return SkillConfig(name, description).with_system_prompt(prompt);
}
}  // namespace

// The single-brace markers ({style}, {target_language}) belong to the text: they are
// for the application to fill, not template placeholders.
SkillConfig extract_skill() {
  return builtin("extract", "Extract structured information from text",
                 "You are an information extraction assistant. Extract the requested information from the "
                 "following text. Format the output as JSON.");
}
SkillConfig rewrite_skill() {
  return builtin("rewrite", "Rewrite text in a different style or tone",
                 "You are a writing assistant. Rewrite the following text according to the specified style: "
                 "{style}. Maintain the core meaning while adjusting the tone and presentation.");
}
SkillConfig summarize_skill() {
  return builtin("summarize", "Summarize text into a concise form",
                 "You are a summarization assistant. Summarize the following text concisely while preserving the "
                 "key points and main ideas. Be clear and direct.");
}
SkillConfig translate_skill() {
  return builtin("translate", "Translate text between languages",
                 "You are a translation assistant. Translate the following text to {target_language}. Preserve the "
                 "meaning, tone, and style of the original text.");
}
SkillConfig qa_skill() {
  return builtin("qa", "Answer questions based on provided context",
                 "You are a question answering assistant. Based on the provided context, answer the user's question "
                 "accurately and concisely. If the answer cannot be determined from the context, say so.");
}

}  // namespace corvane::skills
