import QtQuick
import QtQuick.Layouts
import VeskTolv

// A segmented row: one SegButton per option ({title, on}) in list order.
// It keeps no choice: picked(index) tells the caller, who writes the model.
Item {
    id: seg
    property var options: []
    signal picked(int index)

    Layout.fillWidth: true
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    RowLayout {
        id: row
        anchors.fill: parent
        spacing: 0
        Repeater {
            model: seg.options.length
            SegButton {
                required property int index
                text: seg.options[index].title
                on: seg.options[index].on === true
                onClicked: seg.picked(index)
            }
        }
    }
    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.width: 1
        border.color: Theme.hair
    }
}
