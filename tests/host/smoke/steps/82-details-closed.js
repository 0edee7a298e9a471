// Closes the details dialog left open for the previous picture, without saving.
const dlg = document.getElementById('editDialog');
if (dlg.open) dlg.close();
await new Promise(r => setTimeout(r, 200));
check(!dlg.open, 'the dialog is still open');
return { open: dlg.open };
