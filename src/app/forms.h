#pragma once
// The three windows, each reached through its one global instance.
namespace tramsel::app {

class TForm1;
class TForm2;
class TForm3;

extern TForm1* Form1;
extern TForm2* Form2;
extern TForm3* Form3;

// Sets the application title and creates the main, preview and Info windows in that order,
// all hidden.
void CreateForms();
// Destroys them again (tests create a fresh set per test).
void DestroyForms();

}  // namespace tramsel::app
