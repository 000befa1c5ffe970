// The chat card (Chat Name and the chat avatar, which only this user sees) and the own card (Your
// Name and the own avatar, which the members see) of the create, join and edit screens.
#pragma once

#include "chat_form_state.h"
#include "chat_form_widgets.h"

namespace vesk {

class ProfileCards {
public:
    // Adds both cards to the page's column and keeps the state's texts in step with the fields.
    ProfileCards(QVBoxLayout* column, ChatFormState* state);
    // Labels in the state's language, the texts and the avatars it holds.
    void redraw();
    QLineEdit* chatNameField() const { return chatName_.field; }
    QLineEdit* nameField() const { return name_.field; }
    AvatarCircle* chatAvatar() const { return chatAvatar_; }
    AvatarCircle* ownAvatar() const { return ownAvatar_; }

private:
    ChatFormState* state_;
    LabelledField chatName_;
    QLabel* chatNameNote_;
    AvatarCircle* chatAvatar_;
    QLabel* chatAvatarCaption_;
    LabelledField name_;
    QLabel* nameNote_;
    AvatarCircle* ownAvatar_;
    QLabel* ownAvatarCaption_;
};

// A field's text set from the state without moving the cursor when it already holds it.
void showText(QLineEdit* field, const QString& text);

} // namespace vesk
