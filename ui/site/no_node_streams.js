// Stands in for Node's streams when JSZip is bundled for the browser: JSZip then finds none and uses its
// own, as its browser build does.
module.exports = {};
