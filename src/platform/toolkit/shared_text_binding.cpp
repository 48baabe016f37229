/*
 * Keeps an editor's TextDocument and a text object of a shared CRDT document in step. bind
 * installs an on_local_edit hook that sends each local edit to push, which converts editor
 * positions to code-point indices, splices, commits, then discards the resulting patches and
 * records the revision. pull compares the document's revision with the last one seen. It then
 * either applies queued text patches as external edits or, when the object is no longer watched,
 * reloads the whole text. Recording the revision after every local push and reload is what stops
 * pull from replaying the editor's own changes.
 */
#include "platform/toolkit/shared_text_binding.h"

namespace dbc::platform::toolkit {

bool SharedTextBinding::bind(crdt::Document& document, crdt::ObjId object, TextDocument& text) {
  // Binding the same triple again returns early, so the editor's content and history are not
  // reset.
  if (document_ == &document && object_ == object && text_ == &text)
    return false;
  document_ = &document;
  object_ = object;
  text_ = &text;
  text.on_local_edit = [this](int pos, int remove, QStringView insert) { push(pos, remove, insert); };
  rebind();
  return true;
}

void SharedTextBinding::rebind() {
  document_->watch_text(*object_);
  Result<std::string> content = document_->text(*object_);
  // A failed read leaves the editor empty rather than holding stale text.
  text_->reset(QString::fromStdString(content.ok() ? *content : std::string()));
  seen_revision_ = document_->revision();
}

std::vector<TextSplice> SharedTextBinding::pull() {
  std::vector<TextSplice> done;
  if (document_ == nullptr || document_->revision() == seen_revision_)
    return done;
  seen_revision_ = document_->revision();
  if (!document_->watches(*object_)) {
    const int before = text_->buffer().size();
    rebind();
    // A reload is reported as one splice that replaces the whole old text: {0, old size, new
    // size}.
    done.push_back({0, before, text_->buffer().size()});
    return done;
  }
  const TextBuffer& buffer = text_->buffer();
  for (const crdt::TextPatch& patch : document_->take_text_patches()) {
    // Patches count in code points and are turned into buffer positions. Each patch is mapped
    // against the buffer as the previous patch left it, so order matters.
    const int pos = buffer.position_of_code_point(static_cast<int>(patch.index));
    const int end = buffer.position_of_code_point(static_cast<int>(patch.index + patch.remove));
    const QString insert = QString::fromStdString(patch.insert);
    text_->apply_external(pos, end - pos, insert);
    done.push_back({pos, end - pos, static_cast<int>(insert.size())});
  }
  return done;
}

void SharedTextBinding::push(int pos, int remove, QStringView insert) {
  if (document_ == nullptr)
    return;
  const TextBuffer& buffer = text_->buffer();
  const int index = buffer.code_points_before(pos);
  const int removed = buffer.code_points_before(pos + remove) - index;
  // The shared text holds what this editor holds (changes elsewhere are pulled before input is
  // handled), so failing here would mean the object is gone; the editor keeps the edit.
  if (document_->splice_text(*object_, static_cast<std::size_t>(index), static_cast<std::size_t>(removed),
                             insert.toString().toStdString())
          .ok())
    document_->commit();
  // Dropping these patches, even after a failed splice, keeps pull from applying this edit a
  // second time.
  document_->take_text_patches();  // this edit's own
  seen_revision_ = document_->revision();
}

}  // namespace dbc::platform::toolkit
