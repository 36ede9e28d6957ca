import QtQuick
import VeskTolv

// One control section: a card-form block whose open state is the presence
// of `sectionId` in the model's open sections. The body is the file
// sections/<file>, loaded only while open.
TolvDisclosure {
    id: section
    property string sectionId: ""
    property string file: ""

    card: true
    open: Vesk.openSections.indexOf(sectionId) >= 0
    contentSource: file === "" ? "" : Qt.resolvedUrl("sections/" + file)
    onToggled: setOpen(!open)

    // Writing true inserts the id, false removes it; each write publishes
    // the set once.
    function setOpen(flag) {
        const ids = Array.from(Vesk.openSections)
        const at = ids.indexOf(sectionId)
        if (flag && at < 0) ids.push(sectionId)
        if (!flag && at >= 0) ids.splice(at, 1)
        Vesk.openSections = ids
    }
}
