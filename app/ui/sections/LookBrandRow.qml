import QtQuick
import VeskTolv

// One look brand: a plain-form disclosure whose count is the number of its
// looks found in the catalog, open while its id is in openLookBrands, with
// a two-column grid of look cards.
TolvDisclosure {
    id: row
    property var brand: ({})
    readonly property string brandId: String(brand.id)
    readonly property var looks: {
        const m = Vesk.lookManifest
        const out = []
        if (!m || !brand.looks) return out
        for (let i = 0; i < brand.looks.length; ++i) {
            const id = brand.looks[i]
            for (let j = 0; j < m.luts.length; ++j) {
                if (m.luts[j].id === id) { out.push(m.luts[j]); break }
            }
        }
        return out
    }

    card: false
    title: String(brand.name)
    sub: brand.description !== undefined && brand.description !== null ? String(brand.description) : undefined
    count: looks.length
    open: Vesk.openLookBrands.indexOf(brandId) >= 0
    onToggled: setOpen(!open)

    function setOpen(flag) {
        const ids = Array.from(Vesk.openLookBrands)
        const at = ids.indexOf(brandId)
        if (flag && at < 0) ids.push(brandId)
        if (!flag && at >= 0) ids.splice(at, 1)
        Vesk.openLookBrands = ids
    }

    content: Component {
        Grid {
            id: grid
            objectName: "lookGrid"
            columns: 2
            columnSpacing: 4
            rowSpacing: 4
            verticalItemAlignment: Grid.AlignVCenter
            readonly property real cell: Math.max(10, (width - columnSpacing) / 2)
            Repeater {
                model: row.looks.length
                delegate: LookCard {
                    required property int index
                    lut: row.looks[index]
                    objectName: "look." + lut.id
                    width: grid.cell
                }
            }
        }
    }
}
