/*
 * Holds every user-facing text in two X-macro lists: QM_MESSAGES with name and text, and
 * QM_COUNTED with name and its one and many forms. Each list is expanded twice, once here into
 * inline constexpr constants and once in messages.cpp into the JSON table that viewTexts returns.
 * So a constant such as msg::clipSaved and the view's texts key "clipSaved" always share one name
 * and one string. Adding an entry to either list is enough to reach both the core and the views;
 * fill and count are the only operations applied to these strings.
 */
#pragma once
// Every text the user reads, in one table. The core's view models take their texts from here,
// and the views receive the whole table once (viewTexts()) instead of writing texts of their
// own. A text with {name} placeholders is filled with fill(); a counted text has two forms and
// goes through pluralize.
//
// Texts that are stored data rather than interface stay with the data: the default notebook's
// name and the conflict copy's suffix (core/repository.h), the untitled note's display title
// (core/text_utils), the date words of the date formatter (core/local_time) and the headings of
// the built-in templates' bodies (app/templates.cpp).
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>

namespace qm::msg {

// X(name, text)
#define QM_MESSAGES(X)                                                                                       \
  /* Start-up and connection */                                                                              \
  X(loading, "Ielādē…")                                                                                      \
  X(elsewhereText, "Quillmark ir atvērta citā cilnē vai logā.")                                              \
  X(useHere, "Lietot šeit")                                                                                  \
  X(showAllShortcuts, "Rādīt visas")                                                                         \
  X(sharedUnavailableTitle, "Piezīme nav pieejama")                                                          \
  X(sharedUnavailableText, "Neizdevās ielādēt piezīmi. Pārbaudi interneta savienojumu.")                     \
  /* Public note links */                                                                                    \
  X(sharedMissingText, "Saite ir nepareiza, vai īpašnieks ir pārtraucis koplietošanu.")                      \
  X(learnAboutQuillmark, "Uzzināt par Quillmark")                                                            \
  X(productName, "Quillmark")                                                                                \
  X(sharedReadOnly, "Tikai lasīšanai")                                                                       \
  X(sharedUpdated, "Atjaunināta {when}")                                                                     \
  X(sharedFooterBefore, "Izveidots ar")                                                                     \
  X(sharedFooterAfter, "— piezīmes visās ierīcēs, bez maksas.")                                             \
  X(sharedAttachment, "🖼 Attēls")                                                                        \
  X(sharedPageTitle, "{title} — Quillmark")                                                                         \
  X(shareNeedsAccount, "Koplietošanai jāpiesakās kontā")                                                     \
  X(shareNeedsNetwork, "Koplietošanai vajag interneta savienojumu")                                          \
  X(shareFailed, "Neizdevās izveidot saiti. Mēģini vēlreiz.")                                                \
  X(sharingStopped, "Koplietošana pārtraukta — saite vairs nedarbojas")                                      \
  X(stopSharingFailed, "Neizdevās pārtraukt koplietošanu")                                                   \
  X(shareDialogTitle, "Koplietot piezīmi")                                                                   \
  X(shareDialogText,                                                                                         \
    "Ikviens ar šo saiti var lasīt piezīmi, bet ne rediģēt. Izmaiņas piezīmē saitē redzamas "      \
    "uzreiz.")                                                                                               \
  X(shareCopied, "Nokopēts")                                                                                 \
  X(stopSharing, "Pārtraukt koplietošanu")                                                                   \
  X(shareDone, "Gatavs")                                                                                     \
  X(openErrorTitle, "Neizdevās atvērt piezīmes šajā ierīcē.")                                                \
  X(tryAgain, "Mēģināt vēlreiz")                                                                             \
  X(ok, "Labi")                                                                                              \
  X(connectionLost,                                                                                          \
    "Savienojums ar Quillmark ir pārtraukts. Izmaiņas tiks saglabātas, kad tas atjaunosies.")                \
  X(storeError,                                                                                              \
    "Izmaiņas neizdevās saglabāt šajā ierīcē (iespējams, pilna atmiņa). Neaizver lietotni, kamēr " \
    "tās nav sinhronizētas, vai atbrīvo vietu un pārlādē.")                                                  \
  X(openFailedNoSpace,                                                                                       \
    "Ierīcē nav brīvas vietas, tāpēc piezīmes nevar atvērt. Atbrīvo vietu un mēģini vēlreiz.")               \
  X(openFailedReadOnly,                                                                                      \
    "Piezīmju datubāze ir tikai lasāma. Atļauj rakstīt datu mapē un mēģini vēlreiz.")                        \
  X(openFailedFolder,                                                                                        \
    "Datu mapi nevar atvērt vai tajā nevar rakstīt. Pārbaudi mapes atļaujas un mēģini vēlreiz.")             \
  X(openFailedOther, "Piezīmju datubāzi nevar nolasīt ({reason}).")                                          \
  X(damagedStore, "Piezīmju datubāze šajā ierīcē bija bojāta.")                                              \
  X(recordsUnreadable, "{count} neizdevās nolasīt; pārējās piezīmes ir atvērtas.")                           \
  X(allRecovered, "Visas piezīmes izdevās atgūt.")                                                           \
  X(damagedKeptAt, "Bojātā datne saglabāta mapē „{path}”.")                                                  \
  /* Sign-in checks, e-mail links and account management */                                                  \
  X(pwRuleLength, "Vismaz 12 rakstzīmes")                                                                    \
  X(pwRuleCases, "Mazais un lielais burts")                                                                  \
  X(pwRuleDigit, "Cipars")                                                                                   \
  X(pwRuleSymbol, "Simbols (piem. ! ? # %)")                                                                 \
  X(pwWeak, "Vāja")                                                                                          \
  X(pwMedium, "Vidēja")                                                                                      \
  X(pwGood, "Laba")                                                                                          \
  X(pwStrong, "Stipra")                                                                                      \
  X(emailsMatch, "E-pasta adreses sakrīt")                                                                   \
  X(passwordsMatch, "Paroles sakrīt")                                                                        \
  X(signUpInvalidEmail, "Ievadi derīgu e-pasta adresi.")                                                     \
  X(signUpEmailsDiffer, "E-pasta adreses nesakrīt.")                                                         \
  X(signUpWeakPassword, "Parole nav pietiekami stipra.")                                                     \
  X(signUpPasswordsDiffer, "Paroles nesakrīt.")                                                              \
  X(authErrCredentials, "Nepareizs e-pasts vai parole.")                                                     \
  X(authErrNotConfirmed, "E-pasts vēl nav apstiprināts. Pārbaudi savu pastkastīti.")                         \
  X(authErrRegistered, "Šāds lietotājs jau ir reģistrēts.")                                                  \
  X(authErrWeakPassword, "Parole nav pietiekami stipra vai ir bieži lietota. Izvēlies citu.")                \
  X(authErrRateLimit, "Pārāk daudz mēģinājumu. Mēģini vēlāk.")                                               \
  X(authErrProvider, "Šī pieteikšanās metode vēl nav pieejama.")                                             \
  X(authErrNetwork, "Nav savienojuma ar serveri.")                                                           \
  X(authErrLink, "Saite vairs nav derīga. Pieprasi jaunu.")                                                  \
  X(authErrCancelled, "Pieteikšanās tika atcelta.")                                                          \
  X(authErrOther, "Pieteikšanās neizdevās. Mēģini vēlreiz.")                                                 \
  X(linkRecoveryHeading, "Paroles atjaunošana")                                                              \
  X(linkEmailHeading, "E-pasta apstiprināšana")                                                              \
  X(linkRecoveryText, "Turpini tikai tad, ja paroles atjaunošanu pieprasīji tu pats.")                       \
  X(linkEmailText, "Turpini tikai tad, ja šo kontu izveidoji tu pats.")                                      \
  X(linkSignedInAs, "Tu esi pieteicies kā {email}: šajā pārlūkā tiksi izrakstīts no šī konta.")              \
  X(linkOtherUser, "cits lietotājs")                                                                         \
  X(signOutTitle, "Izrakstīties?")                                                                           \
  X(signOutUnsynced,                                                                                         \
    "{count} izmaiņas vēl nav nosūtītas uz serveri (nav interneta) un pēc izrakstīšanās pazudīs.")           \
  X(signOutKeepsServerCopy,                                                                                  \
    "Piezīmes tiks noņemtas no šī pārlūka. Serverī un citās ierīcēs tās paliek.")                            \
  X(deleteAccountTitle, "Dzēst kontu?")                                                                      \
  X(deleteAccountText,                                                                                       \
    "Konts un visas tā piezīmes, piezīmju grāmatas un pielikumi tiks neatgriezeniski dzēsti no "        \
    "servera un visām ierīcēm.")                                                                             \
  X(deleteAccount, "Dzēst kontu")                                                                            \
  X(deleteAccountFailed, "Neizdevās dzēst kontu: {message}")                                                 \
  /* Views and their headers */                                                                              \
  X(notes, "Piezīmes")                                                                                       \
  X(notebook, "Piezīmju grāmata")                                                                            \
  X(notebooks, "Piezīmju grāmatas")                                                                          \
  X(tag, "Birka")                                                                                            \
  X(tags, "Birkas")                                                                                          \
  X(shortcuts, "Saīsnes")                                                                                    \
  X(reminders, "Atgādinājumi")                                                                               \
  X(tasks, "Uzdevumi")                                                                                       \
  X(trash, "Atkritne")                                                                                       \
  X(templates, "Veidnes")                                                                                    \
  X(savedSearches, "Saglabātie meklējumi")                                                                   \
  X(settings, "Iestatījumi")                                                                                 \
  /* Settings */                                                                                             \
  X(settingsAccount, "Konts")                                                                                \
  X(settingsLocalOnly, "Lokālais režīms: piezīmes glabājas tikai šajā pārlūkā.")                             \
  X(settingsSync, "Sinhronizācija")                                                                          \
  X(settingsSyncedAt, "Pēdējā sinhronizācija: {time}")                                                       \
  X(settingsOffline, "Bezsaistē")                                                                            \
  X(settingsSyncError, "Kļūda: {message}")                                                                   \
  X(settingsSyncOff, "Izslēgta")                                                                             \
  X(settingsCounts,                                                                                          \
    "{notes} piezīmes · {notebooks} piezīmju grāmatas · {tags} birkas · {attachments} pielikumi")            \
  X(settingsAppearance, "Izskats")                                                                           \
  X(themeChoiceSystem, "Sistēmas")                                                                           \
  X(themeChoiceLight, "Gaišā")                                                                               \
  X(themeChoiceDark, "Tumšā")                                                                                \
  X(settingsClipper, "Saglabāt no pārlūka")                                                                  \
  X(clipperHint,                                                                                             \
    "Pārvelc šo pogu uz grāmatzīmju joslu. Atverot jebkuru lapu, nospied to — lapas saite un "         \
    "iezīmētais teksts tiks saglabāti kā jauna piezīme.")                                                    \
  X(clipperButton, "+ Quillmark")                                                                            \
  X(clipperDragHint, "Pārvelc pogu uz grāmatzīmju joslu")                                                    \
  X(settingsShortcuts, "Īsinājumtaustiņi")                                                                   \
  X(shortcutHelpFormatting, "Treknraksts / slīpraksts / pasvītrot")                                          \
  X(shortcutHelpChecklist, "Kontrolsaraksts")                                                                \
  X(shortcutHelpBullets, "Saraksts ar aizzīmēm")                                                             \
  X(shortcutHelpHeadings, "Virsraksti")                                                                      \
  X(shortcutHelpMoveInList, "Pārvietoties piezīmju sarakstā")                                                \
  X(shortcutHelpTrash, "Pārvietot piezīmi uz atkritni")                                                      \
  /* Web clipper */                                                                                          \
  X(clipAsk, "Saglabāt lapu piezīmēs?")                                                                      \
  X(clipSaved, "Lapa saglabāta piezīmēs")                                                                    \
  X(admin, "Administrēšana")                                                                                 \
  X(searchTitle, "„{query}”")                                                                                \
  X(menu, "Izvēlne")                                                                                         \
  X(navigation, "Navigācija")                                                                                \
  X(actions, "Darbības")                                                                                     \
  X(back, "Atpakaļ")                                                                                         \
  X(more, "Vairāk")                                                                                          \
  X(collapse, "Sakļaut")                                                                                     \
  X(expand, "Izvērst")                                                                                       \
  X(add, "Pievienot")                                                                                        \
  X(search, "Meklēt")                                                                                        \
  X(save, "Saglabāt")                                                                                        \
  X(cancel, "Atcelt")                                                                                        \
  X(create, "Izveidot")                                                                                      \
  X(close, "Aizvērt")                                                                                        \
  X(open, "Atvērt")                                                                                          \
  X(undo, "Atsaukt")                                                                                         \
  X(restore, "Atjaunot")                                                                                     \
  X(deleteText, "Dzēst")                                                                                     \
  X(rename, "Pārdēvēt")                                                                                      \
  X(name, "Nosaukums")                                                                                       \
  X(updated, "Atjaunināta")                                                                                  \
  X(newNote, "Jauna piezīme")                                                                                \
  X(newNoteHere, "Jauna piezīme šeit")                                                                       \
  X(newNoteFromTemplate, "Jauna piezīme no veidnes")                                                         \
  X(newNoteFromTemplateMenu, "Jauna piezīme no veidnes…")                                                    \
  X(fromTemplate, "No veidnes")                                                                              \
  X(newTemplate, "Jauna veidne")                                                                             \
  X(newNotebook, "Jauna piezīmju grāmata")                                                                   \
  X(newTag, "Jauna birka")                                                                                   \
  X(createNamed, "Izveidot „{name}”")                                                                        \
  /* Sidebar */                                                                                              \
  X(localMode, "Lokālais režīms")                                                                            \
  X(syncNow, "Sinhronizēt tagad")                                                                            \
  X(importAppleNotes, "Importēt no Apple Notes")                                                             \
  X(importEnex, "Importēt .enex failus")                                                                     \
  X(importJex, "Importēt .jex failus")                                                                       \
  X(backupJex, "Lejupielādēt rezerves kopiju (.jex)")                                                        \
  /* Joplin archive: backup and import */                                                                    \
  X(backupPreparing, "Sagatavo rezerves kopiju…")                                                            \
  X(backupDownloaded, "Rezerves kopija lejupielādēta")                                                       \
  X(backupMissingAttachments,                                                                                \
    "Rezerves kopija izveidota, bet {count} pielikumi nav iekļauti (nav pieejami bez interneta)")            \
  X(backupFailed, "Neizdevās izveidot rezerves kopiju")                                                      \
  X(downloadSaved, "Saglabāts mapē Lejupielādes")                                                            \
  X(downloadFailed, "Lejupielāde neizdevās")                                                                 \
  X(updateAvailable, "Pieejama jauna versija")                                                               \
  X(updateAction, "Atjaunināt")                                                                              \
  X(importInvalidJex, "{file}: nederīgs .jex fails")                                                         \
  X(themeDark, "Tēma: tumšā")                                                                                \
  X(themeLight, "Tēma: gaišā")                                                                               \
  X(themeSystem, "Tēma: sistēmas")                                                                           \
  X(signOut, "Izrakstīties")                                                                                 \
  X(syncLocalOnly, "Tikai šajā ierīcē")                                                                      \
  X(syncSyncing, "Sinhronizē…")                                                                              \
  X(syncIdle, "Sinhronizēts")                                                                                \
  X(syncIdleAt, "Sinhronizēts {time}")                                                                       \
  X(syncOffline, "Bezsaistē — izmaiņas saglabātas ierīcē")                                                   \
  X(syncError, "Sinhronizācijas kļūda")                                                                      \
  X(signInTitle, "Quillmark")                                                                                \
  X(signInSubtitle, "Piesakies savā kontā")                                                                  \
  X(signUpSubtitle, "Izveido kontu, lai piezīmes būtu pieejamas visās ierīcēs")                              \
  X(signInEmail, "E-pasts")                                                                                  \
  X(signInEmailRepeat, "Atkārto e-pastu")                                                                    \
  X(signInPassword, "Parole")                                                                                \
  X(signInPasswordRepeat, "Atkārto paroli")                                                                  \
  X(signInSubmit, "Pieteikties")                                                                             \
  X(signUpSubmit, "Izveidot kontu")                                                                          \
  X(signInHaveAccount, "Man jau ir konts")                                                                   \
  X(signUpSent,                                                                                              \
    "Nosūtījām apstiprinājuma saiti uz {email}. Atver to, lai aktivizētu kontu, un tad "                \
    "piesakies.")                                                                                            \
  X(resetSubtitle, "Atjauno paroli")                                                                         \
  X(continueWithApple, "Turpināt ar Apple")                                                                  \
  X(continueWithGoogle, "Turpināt ar Google")                                                                \
  X(orWithEmail, "vai ar e-pastu")                                                                           \
  X(resetSubmit, "Nosūtīt saiti")                                                                            \
  X(forgotPassword, "Aizmirsi paroli?")                                                                      \
  X(resendConfirmation, "Nosūtīt apstiprinājumu vēlreiz")                                                    \
  X(resetLinkSent, "Ja konts eksistē, paroles atjaunošanas saite ir nosūtīta uz e-pastu.")                   \
  X(confirmationResent, "Apstiprinājuma saite nosūtīta vēlreiz.")                                            \
  X(desktopOAuthInfo, "Turpini pieteikšanos pārlūkā — pēc tam atgriezīsies lietotnē.")                       \
  X(macDownload, "Lejupielādēt Quillmark Mac datoram")                                                       \
  X(linkContinue, "Turpināt")                                                                                \
  X(newPasswordHeading, "Jauna parole")                                                                      \
  X(newPasswordText, "Izvēlies jaunu paroli kontam {email}")                                                 \
  X(newPasswordInput, "Jaunā parole")                                                                        \
  X(newPasswordSave, "Saglabāt paroli")                                                                      \
  X(shortcutsEmpty, "Atzīmē piezīmi ar ☆, lai to pievienotu šeit")                                           \
  X(tagsEmptySidebar, "Vēl nav birku")                                                                       \
  /* Note list */                                                                                            \
  X(noteList, "Piezīmju saraksts")                                                                           \
  X(templatesEmpty,                                                                                          \
    "Saglabā bieži lietotu piezīmes struktūru kā veidni un izmanto to atkal un atkal.")                      \
  X(trashEmpty, "Atkritne ir tukša")                                                                         \
  X(searchEmpty, "Nekas netika atrasts")                                                                     \
  X(shortcutsListEmpty, "Nav saīšņu. Atzīmē piezīmi ar zvaigznīti.")                                         \
  X(remindersEmpty, "Nav atgādinājumu")                                                                      \
  X(notesEmpty, "Šeit vēl nav piezīmju")                                                                     \
  X(noSnippet, "Nav papildu teksta")                                                                         \
  X(emptyTrash, "Iztukšot atkritni")                                                                         \
  X(sorting, "Kārtošana")                                                                                    \
  X(sortModifiedDesc, "Atjaunināts (jaunākās)")                                                              \
  X(sortModifiedAsc, "Atjaunināts (vecākās)")                                                                \
  X(sortCreatedDesc, "Izveidots (jaunākās)")                                                                 \
  X(sortCreatedAsc, "Izveidots (vecākās)")                                                                   \
  X(sortTitleAsc, "Nosaukums (A–Z)")                                                                         \
  X(sortTitleDesc, "Nosaukums (Z–A)")                                                                        \
  X(compactView, "Kompakts skats")                                                                           \
  X(snippetView, "Skats ar fragmentiem")                                                                     \
  X(markDone, "Atzīmēt kā izdarītu")                                                                         \
  X(shortcut, "Saīsne")                                                                                      \
  X(reminder, "Atgādinājums")                                                                                \
  X(attachments, "Pielikumi")                                                                                \
  /* Menus of notes, notebooks, stacks, tags and searches */                                                 \
  X(changeStack, "Mainīt kaudzi")                                                                            \
  X(addToStack, "Pievienot kaudzei")                                                                         \
  X(removeFromStack, "Izņemt no kaudzes")                                                                    \
  X(setDefault, "Iestatīt kā noklusējuma")                                                                   \
  X(deleteNotebook, "Dzēst piezīmju grāmatu")                                                                \
  X(newNotebookInStack, "Jauna piezīmju grāmata kaudzē")                                                     \
  X(renameStack, "Pārdēvēt kaudzi")                                                                          \
  X(dissolveStack, "Izjaukt kaudzi")                                                                         \
  X(renameTag, "Pārdēvēt birku")                                                                             \
  X(deleteTag, "Dzēst birku")                                                                                \
  X(deleteForever, "Dzēst neatgriezeniski")                                                                  \
  X(removeShortcut, "Noņemt no saīsnēm")                                                                     \
  X(addShortcut, "Pievienot saīsnēm")                                                                        \
  X(moveMenu, "Pārvietot…")                                                                                  \
  X(duplicate, "Dublēt")                                                                                     \
  X(copyLink, "Kopēt saiti")                                                                                 \
  X(copyInternalLink, "Kopēt iekšējo saiti")                                                                 \
  X(moveToTrash, "Pārvietot uz atkritni")                                                                    \
  X(deleteSavedSearch, "Dzēst saglabāto meklējumu")                                                          \
  X(newNoteFromThisTemplate, "Jauna piezīme no šīs veidnes")                                                 \
  X(deleteTemplate, "Dzēst veidni")                                                                          \
  X(sharePublicLink, "Koplietot publisku saiti…")                                                            \
  X(saveAsTemplate, "Saglabāt kā veidni")                                                                    \
  X(removeReminder, "Noņemt atgādinājumu")                                                                   \
  X(noteInfo, "Informācija par piezīmi")                                                                     \
  X(exportHtml, "Eksportēt HTML")                                                                            \
  X(print, "Drukāt")                                                                                         \
  /* Dialogs and toasts of the note actions */                                                               \
  X(moveNote, "Pārvietot piezīmi")                                                                           \
  X(deleteForeverTitle, "Dzēst neatgriezeniski?")                                                            \
  X(cannotUndo, "Šo darbību nevar atsaukt.")                                                                 \
  X(emptyTrashTitle, "Iztukšot atkritni?")                                                                   \
  X(emptyTrashConfirm, "Iztukšot")                                                                           \
  X(saveSearch, "Saglabāt meklējumu")                                                                        \
  X(renameNotebook, "Pārdēvēt piezīmju grāmatu")                                                             \
  X(stackName, "Kaudzes nosaukums (esoša vai jauna)")                                                        \
  X(deleteNamedTitle, "Dzēst „{name}”?")                                                                     \
  X(notebookEmpty, "Piezīmju grāmata ir tukša.")                                                             \
  X(tagName, "Birkas nosaukums")                                                                             \
  X(deleteTagTitle, "Dzēst birku „{name}”?")                                                                 \
  X(deleteTagMessage, "Birka tiks noņemta no visām piezīmēm. Pašas piezīmes netiks dzēstas.")                \
  X(movedTo, "Pārvietota uz „{name}”")                                                                       \
  X(movedToTrash, "„{title}” pārvietota uz atkritni")                                                        \
  X(noteRestored, "Piezīme atjaunota")                                                                       \
  X(searchSaved, "Meklējums saglabāts")                                                                      \
  X(linkCopied, "Saite nokopēta")                                                                            \
  X(tagExists, "Birka „{name}” jau eksistē")                                                                 \
  X(savedAsTemplate, "Saglabāta kā veidne")                                                                  \
  /* Import */                                                                                               \
  X(importReading, "Nolasa failu…")                                                                          \
  X(importInvalidEnex, "{file}: nederīgs .enex fails")                                                       \
  X(importFailed, "Importēšana neizdevās")                                                                   \
  X(importConfirmTitle, "Importēt {count} piezīmes?")                                                        \
  X(importNewLine, "Jaunas: {count}")                                                                        \
  X(importDuplicatesLine, "Jau ir Quillmark (tiks izlaistas): {count}")                                      \
  X(importUpdatesLine,                                                                                       \
    "Mainītas, tiks atjauninātas: {count} — iepriekšējā versija tiks saglabāta piezīmju grāmatā " \
    "„Iepriekšējās versijas”")                                                                               \
  X(importConfirm, "Importēt")                                                                               \
  X(importProgress, "Importē… {done} no {total}")                                                            \
  X(importResult, "Pievienotas {added}, atjauninātas {updated}, izlaistas {skipped}")                        \
  X(importCancelled, "Importēšana atcelta. Pievienotas {added}, atjauninātas {updated}")                     \
  X(importReportTitle, "Netika importēts viss ({count})")                                                    \
  X(importReportShow, "Ko neizdevās importēt")                                                               \
  X(importIssueBadBase64, "Pielikums „{name}” netika importēts: bojāti Base64 dati")                         \
  X(importIssueNoData, "Pielikums „{name}” netika importēts: tam nav datu")                                  \
  X(importIssueResourceTooLarge, "Pielikums „{name}” netika importēts: tas ir pārāk liels")                  \
  X(importIssueNoteTooLarge, "Piezīme netika importēta: tās saturs ir pārāk liels")                          \
  X(importIssueUnknownMedia, "Iegultie pielikumi, kuru failā nav, izlaisti: {count}")                        \
  X(importIssueBadCreated, "Izveides datums „{value}” nav nolasāms; izmantots importēšanas laiks")           \
  X(importIssueBadUpdated,                                                                                   \
    "Atjaunināšanas datums „{value}” nav nolasāms; izmantots izveides datums")                               \
  X(importIssueBadReminder,                                                                                  \
    "Atgādinājuma laiks „{value}” nav nolasāms; atgādinājums netika iestatīts")                              \
  X(importIssueEmptyTag, "Birka bez nosaukuma netika pievienota")                                            \
  X(importBusy, "Importēšana jau notiek")                                                                    \
  X(importFileTooLarge, "{file}: fails ir pārāk liels importēšanai")                                         \
  /* Markdown folder and Apple Notes import */                                                               \
  X(importReadingFiles, "Nolasa failus…")                                                                    \
  X(importNoMarkdown, "Šajā mapē nav Markdown (.md) failu.")                                                 \
  X(appleNotesReading, "Nolasa piezīmes no Notes…")                                                          \
  X(appleNotesProgress, "Nolasītas {done} no {total} piezīmēm…")                                             \
  X(appleNotesNoPermission,                                                                                  \
    "Nav atļaujas lasīt Notes. Ieslēdz to: Sistēmas iestatījumi → Privātums un drošība → " \
    "Automatizācija → Quillmark → Notes.")                                                                   \
  X(appleNotesFailed, "Neizdevās nolasīt piezīmes no Notes.")                                                \
  X(appleNotesEmpty, "Lietotnē Notes nav piezīmju, ko importēt.")                                            \
  X(appleNotesLockedLine, "Ar paroli slēgtas, netiks importētas: {count}")                                   \
  X(appleNotesFailedLine, "Notes neatdeva, netiks importēti: {count} (piezīmes vai faili)")                  \
  X(appleNotesStep1Before, "Mac datorā atver lietotni")                                                     \
  X(appleNotesStep1App, "Notes")                                                                             \
  X(appleNotesStep1After, "un izvēlies mapi.")                                                              \
  X(appleNotesStep2Before, "Noklikšķini uz piezīmes, nospied")                                              \
  X(appleNotesStep2Keys, "⌘ A")                                                                              \
  X(appleNotesStep2Middle, "un izvēlies")                                                                  \
  X(appleNotesStep2Menu, "File → Export as → Markdown")                                                      \
  X(appleNotesStep2After, "(vajag macOS 26).")                                                              \
  X(appleNotesStep3, "Saglabā jaunā mapē un izvēlies to šeit.")                                              \
  X(appleNotesReadText,                                                                                      \
    "Quillmark nolasīs visas šī Mac lietotnes Notes piezīmes, arī tās, kas sinhronizētas no iPhone " \
    "un iPad. Tiks saglabātas mapes, datumi, formatējums, attēli un faili. Notes piezīmes paliks " \
    "nemainītas.")                                                                                           \
  X(appleNotesReadSmall,                                                                                     \
    "macOS pirmajā reizē prasīs atļauju. Ar paroli slēgtās piezīmes netiks nolasītas. Atzīmējamie " \
    "saraksti kļūs par parastiem sarakstiem, jo Notes neatklāj to stāvokli.")                                \
  X(appleNotesFolderSummary, "Vajag saglabāt atzīmes sarakstos? Importē Markdown mapi")                      \
  X(appleNotesNoDates, "Markdown failos nav datumu, tāpēc piezīmēm būs šodienas datums.")                    \
  X(appleNotesChooseFolder, "Izvēlēties mapi")                                                               \
  X(appleNotesReadAll, "Importēt visas piezīmes")                                                            \
  X(appleNotesFolderText,                                                                                    \
    "Apple ļauj izgūt piezīmes kā Markdown failus. Tiks saglabāts formatējums, atzīmējamie " \
    "saraksti, attēli un faili.")                                                                            \
  X(appleNotesFolderSmall,                                                                                   \
    "Markdown failos nav datumu, tāpēc piezīmēm būs šodienas datums. Atsevišķu piezīmi var " \
    "eksportēt arī iPhone vai iPad (iOS 26).")                                                               \
  /* Note editor pane */                                                                                     \
  X(noNoteOpen, "Izvēlies piezīmi vai izveido jaunu")                                                        \
  X(newNoteKeyHint, "— jauna piezīme")                                                                       \
  X(setReminder, "Iestatīt atgādinājumu")                                                                    \
  X(reminderAt, "Atgādinājums: {when}")                                                                      \
  X(reminderDone, "Izdarīts ✓")                                                                              \
  /* Reminders */                                                                                            \
  X(laterToday, "Vēlāk šodien")                                                                              \
  X(tomorrow, "Rīt")                                                                                         \
  X(inAWeek, "Pēc nedēļas")                                                                                  \
  X(dateAndTime, "Datums un laiks")                                                                          \
  X(remove, "Noņemt")                                                                                        \
  X(reminderDue, "Atgādinājums: {title}")                                                                    \
  X(reminderNotificationTitle, "Quillmark — atgādinājums")                                                   \
  X(changeNotebook, "Mainīt piezīmju grāmatu")                                                               \
  X(moveToNotebook, "Pārvietot uz piezīmju grāmatu")                                                         \
  X(edited, "Rediģēts {when}")                                                                               \
  X(inTrashBanner, "Šī piezīme ir atkritnē.")                                                                \
  X(addTagPlaceholder, "Pievienot birku…")                                                                   \
  X(addTag, "Pievienot birku")                                                                               \
  X(removeTag, "Noņemt birku {name}")                                                                        \
  X(focusMode, "Fokusa režīms")                                                                              \
  X(leaveFocusMode, "Iziet no fokusa režīma")                                                                \
  X(editLink, "Rediģēt saiti")                                                                               \
  X(insertLink, "Ievietot saiti")                                                                            \
  X(created, "Izveidota")                                                                                    \
  X(wordsCharacters, "Vārdi / rakstzīmes")                                                                   \
  X(size, "Izmērs")                                                                                          \
  X(sourceUrl, "Avota URL")                                                                                  \
  /* Note editor and its toolbar */                                                                          \
  X(editorPlaceholder, "Sāc rakstīt vai ievelc failu…")                                                      \
  X(checklistItem, "Kontrolsaraksta punkts: {text}")                                                         \
  X(formatting, "Formatēšana")                                                                               \
  X(undoKey, "Atsaukt (⌘Z)")                                                                                 \
  X(redoKey, "Atcelt atsaukšanu (⇧⌘Z)")                                                                      \
  X(paragraphStyle, "Teksts")                                                                                \
  X(headingLevel, "Virsraksts {level}")                                                                      \
  X(bold, "Treknraksts (⌘B)")                                                                                \
  X(italic, "Slīpraksts (⌘I)")                                                                               \
  X(underline, "Pasvītrot (⌘U)")                                                                             \
  X(strike, "Pārsvītrot")                                                                                    \
  X(textColour, "Teksta krāsa")                                                                              \
  X(highlight, "Iezīmēt")                                                                                    \
  X(removeHighlight, "Noņemt iezīmējumu")                                                                    \
  X(colourDefault, "Noklusējuma")                                                                            \
  X(colourGrey, "Pelēka")                                                                                    \
  X(colourRed, "Sarkana")                                                                                    \
  X(colourOrange, "Oranža")                                                                                  \
  X(colourGreen, "Zaļa")                                                                                     \
  X(colourBlue, "Zila")                                                                                      \
  X(colourViolet, "Violeta")                                                                                 \
  X(highlightYellow, "Dzeltens")                                                                             \
  X(highlightGreen, "Zaļš")                                                                                  \
  X(highlightBlue, "Zils")                                                                                   \
  X(highlightPink, "Rozā")                                                                                   \
  X(bulletList, "Saraksts ar aizzīmēm")                                                                      \
  X(orderedList, "Numurēts saraksts")                                                                        \
  X(checklist, "Kontrolsaraksts (⇧⌘T)")                                                                      \
  X(link, "Saite (⌘K)")                                                                                      \
  X(attachFile, "Pievienot failu")                                                                           \
  X(table, "Tabula")                                                                                         \
  X(addRowBelow, "Pievienot rindu zemāk")                                                                    \
  X(addColumnRight, "Pievienot kolonnu pa labi")                                                             \
  X(deleteRow, "Dzēst rindu")                                                                                \
  X(deleteColumn, "Dzēst kolonnu")                                                                           \
  X(toggleHeaderRow, "Pārslēgt galvenes rindu")                                                              \
  X(deleteTable, "Dzēst tabulu")                                                                             \
  X(insertTable3x3, "Ievietot tabulu 3×3")                                                                   \
  X(insertTable2x4, "Ievietot tabulu 2×4")                                                                   \
  X(quote, "Citāts")                                                                                         \
  X(code, "Kods")                                                                                            \
  X(codeBlock, "Koda bloks")                                                                                 \
  X(horizontalRule, "Horizontāla līnija")                                                                    \
  X(alignment, "Līdzinājums")                                                                                \
  X(alignLeft, "Pa kreisi")                                                                                  \
  X(alignCentre, "Centrēt")                                                                                  \
  X(alignRight, "Pa labi")                                                                                   \
  /* Attachments */                                                                                          \
  X(attachmentTooBig, "Fails ir par lielu: pielikums var būt līdz 50 MB.")                                   \
  X(loadingPicture, "Ielādē attēlu…")                                                                        \
  X(previewFile, "Priekšskatīt")                                                                             \
  X(hidePreview, "Paslēpt priekšskatījumu")                                                                  \
  X(downloadFile, "Lejupielādēt")                                                                            \
  /* Tasks view */                                                                                           \
  X(tasksOpen, "Neizpildītie ({count})")                                                                     \
  X(tasksDone, "Izpildītie ({count})")                                                                       \
  X(tasksAll, "Visi")                                                                                        \
  X(markTaskDone, "Atzīmēt kā izpildītu")                                                                    \
  X(markTaskOpen, "Atzīmēt kā neizpildītu")                                                                  \
  X(allTasksDone, "Visi uzdevumi izpildīti 🎉")                                                               \
  X(noTasks, "Vēl nav uzdevumu.")                                                                            \
  X(tasksHint, "Uzdevumi ir kontrolsarakstu punkti tavās piezīmēs.")                                         \
  /* Administration panel */                                                                                 \
  X(adminUsers, "Lietotāji")                                                                                 \
  X(adminSectionText, "Lietotāju saraksts, statistika un aizdomīgi konti")                                   \
  X(adminNotAdmin, "Šī lapa pieejama tikai administratoram.")                                                \
  X(adminLoadFailed, "Neizdevās ielādēt lietotājus.")                                                        \
  X(adminRefresh, "Atjaunot")                                                                                \
  X(adminDownloadCsv, "Lejupielādēt CSV")                                                                    \
  X(adminMissing, "—")                                                                                       \
  X(adminWarnUnconfirmed, "E-pasts nav apstiprināts")                                                        \
  X(adminWarnNeverSignedIn, "Nav pieteicies")                                                                \
  X(adminWarnNoNotes, "Nav nevienas piezīmes")                                                               \
  X(adminWarnSessions, "{count} aktīvas sesijas")                                                            \
  X(adminWarnManyNotes, "Ļoti daudz piezīmju")                                                               \
  X(adminWarnLargeFiles, "Liels failu apjoms")                                                               \
  X(adminWarnSharedAddress, "{count} konti no vienas IP")                                                    \
  X(adminWarnAutomated, "Automatizēts klients")                                                              \
  X(adminClientAndroid, "Android lietotne")                                                                  \
  X(adminClientIos, "iPhone/iPad lietotne")                                                                  \
  X(adminClientMac, "Mac lietotne")                                                                          \
  X(adminTileNew, "Jauni 7 / 30 d.")                                                                         \
  X(adminTileActive, "Aktīvi 7 / 30 d.")                                                                     \
  X(adminTileUnconfirmed, "Nav apstiprināts e-pasts")                                                        \
  X(adminTileSuspicious, "Aizdomīgi")                                                                        \
  X(adminTileBlocked, "Bloķēti")                                                                             \
  X(adminTileNotes, "Piezīmes kopā")                                                                         \
  X(adminTileFiles, "Faili kopā")                                                                            \
  X(adminFilterAll, "Visi")                                                                                  \
  X(adminFilterUnconfirmed, "Neapstiprināti")                                                                \
  X(adminSearch, "Meklēt e-pastu vai IP")                                                                    \
  X(adminPrivacyNote,                                                                                        \
    "Redzami tikai konta dati un skaiti. Piezīmju saturs, nosaukumi un faili šeit netiek rādīti.")           \
  X(adminNoMatches, "Nav atbilstošu kontu.")                                                                 \
  X(adminColAccount, "Konts")                                                                                \
  X(adminColRegistered, "Reģistrēts")                                                                        \
  X(adminColLastSeen, "Pēdējoreiz")                                                                          \
  X(adminColNotes, "Piezīmes")                                                                               \
  X(adminColFiles, "Faili")                                                                                  \
  X(adminColDevice, "Ierīce / IP")                                                                           \
  X(adminColSigns, "Pazīmes")                                                                                \
  X(adminProviderEmail, "E-pasts")                                                                           \
  X(adminProviderGoogle, "Google")                                                                           \
  X(adminProviderApple, "Apple")                                                                             \
  X(adminMarkUnconfirmed, "neapstiprināts")                                                                  \
  X(adminMarkAdmin, "administrators")                                                                        \
  X(adminChanges, "izmaiņas {time}")                                                                         \
  X(adminNotebooksShort, "{count} grām.")                                                                    \
  X(adminSessionsShort, "{count} ses.")                                                                      \
  X(adminBlockedBadge, "Bloķēts")                                                                            \
  X(adminBlock, "Bloķēt")                                                                                    \
  X(adminUnblock, "Atbloķēt")                                                                                \
  X(adminBlockTitle, "Bloķēt kontu?")                                                                        \
  X(adminBlockMessage,                                                                                       \
    "{email}: konts nevarēs pieteikties, un visas tā sesijas tiks pārtrauktas uzreiz. Dati "              \
    "netiek dzēsti.")                                                                                        \
  X(adminUnblockTitle, "Atbloķēt kontu?")                                                                    \
  X(adminUnblockMessage, "{email}: konts atkal varēs pieteikties.")                                          \
  X(adminFailed, "Neizdevās: {reason}")                                                                      \
  X(adminFailedAdmins, "administratoru nevar bloķēt")                                                        \
  X(adminFailedRetry, "mēģini vēlreiz")                                                                      \
  X(adminAccountBlocked, "Konts bloķēts")                                                                    \
  X(adminAccountUnblocked, "Konts atbloķēts")                                                                \
  X(adminCsvEmail, "E-pasts")                                                                                \
  X(adminCsvRegistered, "Reģistrēts")                                                                        \
  X(adminCsvLastSignIn, "Pēdējā pieteikšanās")                                                               \
  X(adminCsvLastActivity, "Pēdējā aktivitāte")                                                               \
  X(adminCsvConfirmed, "Apstiprināts")                                                                       \
  X(adminCsvProviders, "Veids")                                                                              \
  X(adminCsvNotes, "Piezīmes")                                                                               \
  X(adminCsvNotebooks, "Grāmatas")                                                                           \
  X(adminCsvFiles, "Faili")                                                                                  \
  X(adminCsvFileBytes, "Failu baiti")                                                                        \
  X(adminCsvSessions, "Sesijas")                                                                             \
  X(adminCsvAddress, "IP")                                                                                   \
  X(adminCsvDevice, "Ierīce")                                                                                \
  X(adminCsvBlocked, "Bloķēts")                                                                              \
  X(adminCsvWarnings, "Brīdinājumi")                                                                         \
  X(adminYes, "jā")                                                                                          \
  X(adminNo, "nē")                                                                                           \
  /* Management views */                                                                                     \
  X(findNotebook, "Atrast piezīmju grāmatu…")                                                                \
  X(searchNotebook, "Meklēt piezīmju grāmatu…")                                                              \
  X(findTag, "Atrast birku…")                                                                                \
  X(defaultBadge, "noklusējuma")                                                                             \
  X(notebooksEmpty, "Vēl nav piezīmju grāmatu. Tā tiks izveidota automātiski ar pirmo piezīmi.")             \
  X(tagsEmpty, "Vēl nav birku. Pievieno tās piezīmes apakšā.")                                               \
  X(myTemplates, "Manas veidnes")                                                                            \
  X(builtinTemplates, "Gatavas veidnes")                                                                     \
  X(emptyTemplate, "Tukša veidne")                                                                           \
  X(templateMeeting, "Sapulces piezīmes")                                                                    \
  X(templateMeetingAbout, "Dalībnieki, darba kārtība, lēmumi un uzdevumi")                                   \
  X(templateTodo, "Uzdevumu saraksts")                                                                       \
  X(templateTodoAbout, "Svarīgākais šodien un vēlāk")                                                        \
  X(templateProject, "Projekta plāns")                                                                       \
  X(templateProjectAbout, "Mērķis, posmi, termiņi un riski")                                                 \
  X(templateWeekly, "Nedēļas plāns")                                                                         \
  X(templateWeeklyAbout, "Mērķi un uzdevumi katrai dienai")                                                  \
  X(templateJournal, "Dienasgrāmata")                                                                        \
  X(templateJournalAbout, "Pateicība, notikumi un pārdomas")                                                 \
  X(templateTrip, "Ceļojuma plāns")                                                                          \
  X(templateTripAbout, "Maršruts, naktsmītnes un līdzi ņemamais")                                            \
  X(templateRecipe, "Recepte")                                                                               \
  X(templateRecipeAbout, "Sastāvdaļas un pagatavošana")

// P(name, one, many): "{count} one" for 1, 21, 31 …; "{count} many" otherwise.
#define QM_COUNTED(P)                                            \
  P(noteCount, "piezīme", "piezīmes")                            \
  P(recordCount, "ierakstu", "ierakstus")                        \
  P(notesDeletedForever, "piezīme tiks dzēsta neatgriezeniski.", \
    "piezīmes tiks dzēstas neatgriezeniski.")                    \
  P(notesMovedToTrash, "piezīme tiks pārvietota uz atkritni.",   \
    "piezīmes tiks pārvietotas uz atkritni.")

// Each entry becomes an inline constexpr string_view of that name, so every translation unit
// shares one definition and the texts are usable in constant expressions.
#define QM_MESSAGE_CONSTANT(name, text) inline constexpr std::string_view name = text;
QM_MESSAGES(QM_MESSAGE_CONSTANT)
#undef QM_MESSAGE_CONSTANT

struct Counted {
  // The form pluralize uses for counts such as 1, 21 and 31, per the rule stated above QM_COUNTED.
  std::string_view one;
  // The form used for every other count, including 0 and 11.
  std::string_view many;
};
// The Forms suffix keeps these constants apart from any message of the same name, e.g.
// P(noteCount, …) defines noteCountForms.
#define QM_COUNTED_CONSTANT(name, one, many) inline constexpr Counted name##Forms{one, many};
QM_COUNTED(QM_COUNTED_CONSTANT)
#undef QM_COUNTED_CONSTANT

// The count and its form: count(noteCountForms, 21) == "21 piezīme".
std::string count(const Counted& forms, std::int64_t n);

// The text with each {key} replaced by its value; a placeholder without a value stays as it is.
std::string fill(std::string_view text,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// The table the views receive: {"texts": {name: text}, "counted": {name: {one, many}}}.
const nlohmann::json& viewTexts();

// JSON that is safe inside an HTML <script> element: no "</script>" or "<!--" can end it early.
std::string scriptSafeJson(const nlohmann::json& value);

// The view table as scriptSafeJson.
std::string viewTextsForHtml();

}  // namespace qm::msg
