import QtQuick
import QtQuick.Layouts

// The body of a control section: a leading-aligned stack, spacing 8, as wide
// as the section.
ColumnLayout {
    spacing: 8
}
