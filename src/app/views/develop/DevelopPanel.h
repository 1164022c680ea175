#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <map>
#include <utility>

#include "edit/Edit.h"
#include "views/develop/DevelopActions.h"
#include "views/develop/VectorscopeView.h"

class AppModel;
class DevelopModel;
class QLabel;
class QSettings;
class ZVIconButton;
class ZVSection;

// The develop inspector: nineteen sections in a fixed order, from the camera profile to the
// export recipes, then the develop model's status line. Each header's trailing text and the
// helps that depend on the photo or on the installed models are set again on every change of
// what they read; the panel writes nothing itself, its section bodies do. Sections remember
// being open under "sec." + key in `defaults`.
class DevelopPanel : public QWidget {
  Q_OBJECT

 public:
  using Actions = DevelopActions::Actions;

  DevelopPanel(AppModel& app, DevelopModel& dev, QSettings& defaults, QWidget* parent = nullptr);

  // Copy and paste of the edit, which the window provides.
  void setActions(Actions actions) { actions_ = std::move(actions); }

  // The section of a key; null for a key the panel does not have.
  ZVSection* section(const QString& key) const;
  QLabel* statusLabel() const { return status_; }
  // The bodies that exist while their sections are open (null while closed).
  DevelopActions* actionsBody() const { return actionsBody_; }
  VectorscopeView* vectorscope() const { return vectorscope_; }
  ZVIconButton* colorPickButton() const { return colorPick_; }

  // Sets every trailing text, the computed helps and the status line from the models. The
  // models' changes call it once their current event has been handled.
  void refresh();

  // What the headers read besides the edit, copied from the two models.
  struct Facts {
    int64_t presets = 0;
    int64_t recipes = 0;
    int64_t historyIndex = 0;
    int64_t historyCount = 0;
    bool aiBusy = false;
    bool lensProfile = false;  // a photo is loaded and has a lens profile
    double skinCoverage = 0;
    bool harmonyApplied = false;
    std::pair<int64_t, int64_t> fullSize{0, 0};  // oriented; 0 × 0 without a photo
  };
  static Facts factsOf(const AppModel& app, const DevelopModel& dev);

  // The section keys in their order.
  static const QStringList& keys();
  // The trailing text of the section `key`; empty shows nothing.
  static QString trailingText(const QString& key, const ZunCore::Edit& edit, const Facts& facts);
  // The help of "perfil": the borrowed curve, or the camera's body baseline in EV.
  static QString profileHelp(bool curveBorrowed, double baseline);
  // The help of "lente": what is known of the lens, then the rules.
  static QString lensHelp(const QString& lensInfo);
  // The helps of "detalle" and "retoque" tell what runs with the model file present or not:
  // without it the denoise switch stays off and object removal fills by the classical method.
  static QString detailHelp(bool modelAvailable);
  static QString retouchHelp(bool modelAvailable);

  static constexpr int kStatusPadding = 12;
  static constexpr int kBottomSpace = 24;

 private:
  QWidget* sectionContent(const QString& key);
  void scheduleRefresh();

  AppModel& app_;
  DevelopModel& dev_;
  Actions actions_;
  std::map<QString, ZVSection*> sections_;
  QLabel* status_ = nullptr;
  ZVIconButton* colorPick_ = nullptr;
  QPointer<DevelopActions> actionsBody_;
  QPointer<VectorscopeView> vectorscope_;
  bool refreshPending_ = false;
};
