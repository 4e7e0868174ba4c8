#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace vellumby {

struct ColumnDefinition {
    QString name;
    QString type;        // "INTEGER" or "TEXT"
    QString constraint;  // text after the type; empty for none
};

struct TableDefinition {
    QString name;
    std::vector<ColumnDefinition> columns;
    QStringList constraints;  // table constraints, in order
    QStringList options;      // "STRICT", "WITHOUT ROWID"
    QString virtualModule;    // set for the full-text table

    QString createStatement() const;
    QStringList columnNames() const;
    bool hasColumn(const QString& column) const;
};

// One schema entity (table, index or trigger) with its creation statement.
struct SchemaEntity {
    enum class Kind { table, index, trigger };
    QString name;
    Kind kind;
    QString table;  // the table an index or trigger is on; the table itself for a table
    QString statement;
};

// The schema entities of one kind of scope database, in creation order.
class SchemaDefinition {
public:
    explicit SchemaDefinition(std::vector<SchemaEntity> entities)
        : entities_(std::move(entities)) {}
    const std::vector<SchemaEntity>& entities() const { return entities_; }
    const TableDefinition* table(const QString& name) const;
    // The entity of that name, or null when this kind of database has none.
    const SchemaEntity* entity(const QString& name) const;
    QStringList tableNames() const;

    static const SchemaDefinition& account();
    static const SchemaDefinition& localProfile();

private:
    std::vector<SchemaEntity> entities_;
};

// Column definitions of every table, by name (content and sync tables).
const TableDefinition& schemaTable(const QString& name);
bool isSchemaTable(const QString& name);
// Makes those definitions now: they are made once per process, at their first use, which is
// otherwise the first live query a screen starts on the UI thread.
void prepareSchemaTables();

// The column checks shared by many tables.
QString uuidCheck(const QString& column);
QString dateCheck(const QString& column);
QString timeCheck(const QString& column);
QString offsetCheck(const QString& column);
// The 32 UTC offsets accepted everywhere, in order.
const QStringList& allowedUtcOffsets();

}  // namespace vellumby
