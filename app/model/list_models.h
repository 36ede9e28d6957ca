// One list model for every record list the views show. Each published list
// is diffed against the rows shown by identity: rows that left are removed,
// new ones inserted, kept ones moved into place and reported as changed when
// any role value differs. The model is reset only when no row is kept, so a
// delegate under the pointer survives an edit of its own row.
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

template <class T>
class RecordListModel : public QAbstractListModel {
 public:
  struct Role {
    QByteArray name;
    std::function<QVariant(const T&)> value;
  };
  using IdOf = std::function<QString(const T&)>;

  RecordListModel(IdOf id, std::vector<Role> roles, QObject* parent = nullptr)
      : QAbstractListModel(parent), id_(std::move(id)), roles_(std::move(roles)) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : int(rows_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() < 0 || index.row() >= int(rows_.size())) return {};
    const int r = role - Qt::UserRole - 1;
    if (r < 0 || r >= int(roles_.size())) return {};
    return roles_[size_t(r)].value(rows_[size_t(index.row())]);
  }

  QHash<int, QByteArray> roleNames() const override {
    QHash<int, QByteArray> names;
    for (size_t i = 0; i < roles_.size(); ++i) names.insert(Qt::UserRole + 1 + int(i), roles_[i].name);
    return names;
  }

  // The role number of a role name, or -1.
  int role(const QByteArray& name) const {
    for (size_t i = 0; i < roles_.size(); ++i)
      if (roles_[i].name == name) return Qt::UserRole + 1 + int(i);
    return -1;
  }

  const std::vector<T>& rows() const { return rows_; }
  // Number of resets so far (tests).
  int resets() const { return resets_; }

  // Shows `items`, diffed against the rows shown (see the file comment).
  // Equal ids are told apart by their occurrence (first, second, ...).
  void publish(const std::vector<T>& items) {
    std::vector<QString> next = keys(items);
    std::unordered_map<QString, size_t> wanted;
    for (size_t i = 0; i < next.size(); ++i) wanted.emplace(next[i], i);

    bool anyKept = false;
    for (const QString& k : keys_)
      if (wanted.count(k)) anyKept = true;
    if (!anyKept && !rows_.empty() && !items.empty()) {
      beginResetModel();
      rows_ = items;
      keys_ = std::move(next);
      endResetModel();
      ++resets_;
      return;
    }

    // Rows that left, in runs from the bottom.
    for (int i = int(rows_.size()) - 1; i >= 0;) {
      if (wanted.count(keys_[size_t(i)])) {
        --i;
        continue;
      }
      int first = i;
      while (first > 0 && !wanted.count(keys_[size_t(first - 1)])) --first;
      beginRemoveRows(QModelIndex(), first, i);
      rows_.erase(rows_.begin() + first, rows_.begin() + i + 1);
      keys_.erase(keys_.begin() + first, keys_.begin() + i + 1);
      endRemoveRows();
      i = first - 1;
    }

    // Into the new order: keep, move up or insert.
    for (size_t i = 0; i < next.size(); ++i) {
      if (i < keys_.size() && keys_[i] == next[i]) {
        update(i, items[i]);
        continue;
      }
      size_t j = i + 1;
      while (j < keys_.size() && keys_[j] != next[i]) ++j;
      if (j < keys_.size()) {
        beginMoveRows(QModelIndex(), int(j), int(j), QModelIndex(), int(i));
        T row = std::move(rows_[j]);
        QString key = std::move(keys_[j]);
        rows_.erase(rows_.begin() + j);
        keys_.erase(keys_.begin() + j);
        rows_.insert(rows_.begin() + i, std::move(row));
        keys_.insert(keys_.begin() + i, std::move(key));
        endMoveRows();
        update(i, items[i]);
      } else {
        beginInsertRows(QModelIndex(), int(i), int(i));
        rows_.insert(rows_.begin() + i, items[i]);
        keys_.insert(keys_.begin() + i, next[i]);
        endInsertRows();
      }
    }
  }

 private:
  std::vector<QString> keys(const std::vector<T>& items) const {
    std::vector<QString> out;
    out.reserve(items.size());
    std::unordered_map<QString, int> seen;
    for (const T& item : items) {
      const QString id = id_(item);
      const int n = seen[id]++;
      out.push_back(n == 0 ? id : id + QChar(0x1f) + QString::number(n));
    }
    return out;
  }

  void update(size_t i, const T& item) {
    bool changed = false;
    for (const Role& r : roles_) {
      if (r.value(rows_[i]) != r.value(item)) {
        changed = true;
        break;
      }
    }
    rows_[i] = item;
    if (changed) {
      const QModelIndex at = index(int(i));
      Q_EMIT dataChanged(at, at);
    }
  }

  IdOf id_;
  std::vector<Role> roles_;
  std::vector<T> rows_;
  std::vector<QString> keys_;
  int resets_ = 0;
};
